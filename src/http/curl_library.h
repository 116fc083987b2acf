#pragma once
// libcurl, opened on first use and kept out of the program's global symbol scope: it brings a
// dozen libraries of its own (TLS, LDAP, SSH, RTMP, ...), and every library in that scope
// lengthens each later symbol lookup, such as the tens of thousands the graphics drivers need
// while the windows open.

#include <curl/curl.h>

#include "base/result.h"

namespace tuvo::http {

// The entry points of libcurl the client takes.
struct CurlLibrary {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  void (*easy_cleanup)(CURL* easy) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy) = nullptr;
  CURLMcode (*multi_perform)(CURLM* multi, int* running) = nullptr;
  CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms,
                          int* ready) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM* multi) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
};

// Opens the library once per process (and runs its global set-up) and keeps it; thread-safe, and
// every call answers what the first one found.
Result<const CurlLibrary*> load_curl();

}  // namespace tuvo::http
