// One JSON request over libcurl through one process-wide handle. HTTPS peers
// are always verified, host name included, against the CA file set in the
// registry (HKLM Software\Vorn\Velorum\ISTP, value CAFile) or, when that is
// missing or empty, the system's store.
#pragma once

#include <cstddef>
#include <string>

// Run once at program start and once at exit; the first also runs by itself
// before main. Init is true when the handle exists afterwards; both may be
// called again (Init after Cleanup makes a new handle).
bool HttpClientInit();
void HttpClientCleanup();

// A non-empty body is posted with "Content-Type: application/json;
// charset=utf-8"; an empty body makes the request a plain GET. Redirects are
// not followed; only http and https addresses are served. Returns libcurl's
// transfer code (0 when the transfer completed, whatever the HTTP status) or
// -1 without a handle; httpStatus is 0 unless the transfer completed. Not
// thread-safe: one request at a time.
int HttpPost(const char* url, const std::string& body, long* httpStatus, std::string* reply);

// libcurl's write callback: appends size * count bytes to the std::string
// behind userData; 0 (ending the transfer) without one.
std::size_t HttpWriteCallback(char* data, std::size_t size, std::size_t count, void* userData);

// A silent server must not hold the caller forever: connecting may take at
// most kHttpConnectTimeoutMs, the whole request at most kHttpTotalTimeoutMs.
inline constexpr long kHttpConnectTimeoutMs = 10000;
inline constexpr long kHttpTotalTimeoutMs = 30000;
// Tests and callers with other needs may change both (values in ms, 0 means
// libcurl's own default: no limit for the total).
void HttpSetTimeouts(long connectMs, long totalMs);
