/*
 * Loads libcurl at run time with dlopen and dlsym, and hands callers one shared table of its
 * functions. The first real request for the table opens the library and initialises it; later ones
 * get the same pointer, or the same null after a failure.
 */
#include "maison/bibliotheque_curl.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

#if defined(__APPLE__)
constexpr const char* NOM = "/usr/lib/libcurl.4.dylib";  // the system's, in the shared cache
#else
constexpr const char* NOM = "libcurl.so.4";
#endif

template <class F>
bool trouver(void* bibliotheque, const char* nom, F& f) {
  f = reinterpret_cast<F>(::dlsym(bibliotheque, nom));
  return f != nullptr;
}

const BibliothequeCurl* ouvrir() {
  // Never closed: handles and callbacks of it may outlive any owner.
  void* b = ::dlopen(NOM, RTLD_NOW | RTLD_LOCAL);
  if (!b) return nullptr;
  static BibliothequeCurl k;
  decltype(&curl_global_init) global_init = nullptr;
  if (!trouver(b, "curl_global_init", global_init) || !trouver(b, "curl_easy_init", k.easy_init) ||
      !trouver(b, "curl_easy_setopt", k.easy_setopt) || !trouver(b, "curl_easy_perform", k.easy_perform) ||
      !trouver(b, "curl_easy_getinfo", k.easy_getinfo) || !trouver(b, "curl_easy_cleanup", k.easy_cleanup) ||
      !trouver(b, "curl_slist_append", k.slist_append) || !trouver(b, "curl_slist_free_all", k.slist_free_all))
    return nullptr;
  // Global setup comes before the table is handed out, so no caller can make an easy handle first.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &k;
}

std::atomic<bool> absente_simulee{false};

}  // namespace

const BibliothequeCurl* bibliotheque_curl() {
  // Tested ahead of the once flag, so a simulated absence neither triggers the opening nor
  // discards a table already loaded.
  if (absente_simulee.load()) return nullptr;
  static std::once_flag une_fois;
  static const BibliothequeCurl* k = nullptr;
  std::call_once(une_fois, [] { k = ouvrir(); });
  return k;
}

void simuler_curl_absente(bool absente) { absente_simulee.store(absente); }
