// One libcurl easy handle as the benchmarks use it: loopback only (no proxy), given headers,
// an optional POST body, the answer kept in memory, a 10 s limit per request.
#pragma once

#include <string>
#include <vector>

struct curl_slist;

class ClientCurl {
 public:
  // `corps` given: a POST with that body; otherwise a GET.
  ClientCurl(const std::string& url, const std::vector<std::string>& entetes, const std::string* corps = nullptr);
  ~ClientCurl();
  ClientCurl(const ClientCurl&) = delete;
  ClientCurl& operator=(const ClientCurl&) = delete;

  // One request on the handle's connection (kept alive between calls): the status, 0 when
  // the transfer failed; the body goes to `recu`.
  long un(std::string& recu);
  // Connections the last request had to open (0 when keep-alive held).
  long connexions() const;

 private:
  void* c_ = nullptr;  // CURL*
  curl_slist* entetes_ = nullptr;
  std::string corps_;
};
