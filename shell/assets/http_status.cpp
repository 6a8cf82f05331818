/*
 * Maps a status code to a fixed phrase. Unlisted codes are split at 400: 302 gives "OK" and 418
 * gives "Internal Server Error". The results are string literals, so callers never free them.
 */
#include "shell/assets/http_status.h"

namespace quorvel::assets {

const char* httpReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return status < 400 ? "OK" : "Internal Server Error";
  }
}

}  // namespace quorvel::assets
