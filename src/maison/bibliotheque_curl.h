// libcurl, opened on first use. With the libraries it brings (OpenSSL, GnuTLS, Kerberos, LDAP,
// SSH) it maps about 7 MB into the process, which a deck without Home Assistant never needs.
#pragma once

#include <curl/curl.h>

// The functions the program calls, under curl's names without their "curl_" prefix.
struct BibliothequeCurl {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Opened and initialised once, from any thread; nullptr when the library cannot be loaded.
const BibliothequeCurl* bibliotheque_curl();

// For the tests, which link libcurl themselves and so always find it: from now on,
// bibliotheque_curl() answers as if it could (false) or could not (true) be loaded.
void simuler_curl_absente(bool absente);
