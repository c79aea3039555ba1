// One JSON request over libcurl through one process-wide handle. HTTPS peers
// are always verified, host name included, against the CA file set in the
// registry (HKLM Software\Vorn\Velorum\ISTP, value CAFile) or, when that is
// missing or empty, the system's store.
#pragma once

#include <cstddef>
#include <functional>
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
// -1 without a handle; httpStatus is 0 unless the transfer completed. A reply
// longer than kHttpMaxReplyBytes ends the transfer as failed
// (CURLE_WRITE_ERROR, reply empty) with a line to the log sink. Not
// thread-safe: one request at a time.
int HttpPost(const char* url, const std::string& body, long* httpStatus, std::string* reply);

// The peers' replies are a few hundred bytes; anything past this is no reply
// of theirs and must not grow the program without end.
inline constexpr std::size_t kHttpMaxReplyBytes = std::size_t{1} << 20;

// What the write callback fills, and why it ended a transfer.
struct HttpReplySink {
    std::string* reply = nullptr;
    bool tooLarge = false;     // the reply would have passed kHttpMaxReplyBytes
    bool outOfMemory = false;  // the reply could not grow
};

// libcurl's write callback: appends size * count bytes to the reply of the
// HttpReplySink behind userData and returns that number; returns 0, which ends
// the transfer, without a sink or reply, when the reply would pass
// kHttpMaxReplyBytes, or when it cannot grow. Never throws.
std::size_t HttpWriteCallback(char* data, std::size_t size, std::size_t count, void* userData);

// Where HttpPost's own log lines go (one text per line); the default, and an
// empty sink, write them to standard error. Returns the sink it replaces.
using HttpLogSink = std::function<void(const std::string&)>;
HttpLogSink HttpSetLogSink(HttpLogSink sink);

// A silent server must not hold the caller forever: connecting may take at
// most kHttpConnectTimeoutMs, the whole request at most kHttpTotalTimeoutMs.
inline constexpr long kHttpConnectTimeoutMs = 10000;
inline constexpr long kHttpTotalTimeoutMs = 30000;
// Tests and callers with other needs may change both (values in ms, 0 means
// libcurl's own default: no limit for the total).
void HttpSetTimeouts(long connectMs, long totalMs);
