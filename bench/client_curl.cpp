/*
 * Prepares a libcurl easy handle once in the constructor, then runs each request on it with only
 * the destination of the answer changing, and reads the status and connection count back from the
 * handle.
 */
#include "client_curl.h"

#include <curl/curl.h>

namespace {

size_t garder(char* d, size_t t, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, t * n);
  return t * n;
}

}  // namespace

ClientCurl::ClientCurl(const std::string& url, const std::vector<std::string>& entetes, const std::string* corps) {
  for (const auto& e : entetes) entetes_ = curl_slist_append(entetes_, e.c_str());
  c_ = curl_easy_init();
  curl_easy_setopt(c_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c_, CURLOPT_HTTPHEADER, entetes_);
  curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, garder);
  curl_easy_setopt(c_, CURLOPT_TIMEOUT_MS, 10000L);
  if (corps) {
    // libcurl keeps the POSTFIELDS pointer without copying the bytes, so the body must live as
    // long as the handle.
    corps_ = *corps;
    curl_easy_setopt(c_, CURLOPT_POSTFIELDS, corps_.c_str());
    curl_easy_setopt(c_, CURLOPT_POSTFIELDSIZE, static_cast<long>(corps_.size()));
  }
}

ClientCurl::~ClientCurl() {
  curl_easy_cleanup(c_);
  curl_slist_free_all(entetes_);
}

long ClientCurl::un(std::string& recu) {
  // garder appends, so a string that still holds an earlier answer keeps it in front of the new
  // one.
  curl_easy_setopt(c_, CURLOPT_WRITEDATA, &recu);
  long statut = 0;
  if (curl_easy_perform(c_) == CURLE_OK) curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &statut);
  return statut;
}

long ClientCurl::connexions() const {
  long n = 0;
  curl_easy_getinfo(c_, CURLINFO_NUM_CONNECTS, &n);
  return n;
}
