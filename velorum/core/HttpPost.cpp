#include "core/HttpPost.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "common/RegistryLayout.h"
#include "vorn/registry.h"

namespace {

CURL* g_handle = nullptr;
bool g_globalInit = false;
std::atomic<long> g_connectTimeoutMs{kHttpConnectTimeoutMs};
std::atomic<long> g_totalTimeoutMs{kHttpTotalTimeoutMs};
std::mutex g_logMutex;
HttpLogSink g_logSink;

void Log(const std::string& text) {
    HttpLogSink sink;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        sink = g_logSink;
    }
    if (sink) {
        sink(text);
    } else {
        std::fprintf(stderr, "HttpPost: %s\n", text.c_str());
    }
}

// Runs the client's start and end around the program's main routine.
struct ClientLifetime {
    ClientLifetime() { HttpClientInit(); }
    ~ClientLifetime() { HttpClientCleanup(); }
};
const ClientLifetime g_lifetime;

// Frees the header list however the request ends.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

// The CA file of the station; empty for the system's store.
std::string ConfiguredCaFile() {
    std::string path;
    if (vorn::registry::GetString(vorn::HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                  RegistryLayout::kCAFileValue, &path) != vorn::ERROR_SUCCESS) {
        path.clear();
    }
    return path;
}

}  // namespace

bool HttpClientInit() {
    if (!g_globalInit) {
        g_globalInit = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    }
    if (g_globalInit && g_handle == nullptr) {
        g_handle = curl_easy_init();
    }
    return g_handle != nullptr;
}

void HttpClientCleanup() {
    if (g_handle != nullptr) {
        curl_easy_cleanup(g_handle);
        g_handle = nullptr;
    }
    if (g_globalInit) {
        curl_global_cleanup();
        g_globalInit = false;
    }
}

void HttpSetTimeouts(long connectMs, long totalMs) {
    g_connectTimeoutMs = connectMs;
    g_totalTimeoutMs = totalMs;
}

HttpLogSink HttpSetLogSink(HttpLogSink sink) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::swap(g_logSink, sink);
    return sink;
}

std::size_t HttpWriteCallback(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<HttpReplySink*>(userData);
    if (sink == nullptr || sink->reply == nullptr) {
        return 0;
    }
    const std::size_t bytes = size * count;
    if (bytes > kHttpMaxReplyBytes - sink->reply->size()) {
        sink->tooLarge = true;
        return 0;
    }
    // An exception must not unwind through libcurl's C frames.
    try {
        sink->reply->append(data, bytes);
    } catch (...) {
        sink->outOfMemory = true;
        return 0;
    }
    return bytes;
}

int HttpPost(const char* url, const std::string& body, long* httpStatus, std::string* reply) {
    if (httpStatus != nullptr) {
        *httpStatus = 0;
    }
    if (reply != nullptr) {
        reply->clear();
    }
    if (g_handle == nullptr) {
        return -1;
    }
    curl_easy_reset(g_handle);
    curl_easy_setopt(g_handle, CURLOPT_URL, url);
    curl_easy_setopt(g_handle, CURLOPT_FOLLOWLOCATION, 0L);
    // The address may come from a scanned QR text: never let it reach local
    // files or other protocols.
    curl_easy_setopt(g_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The peer and its name are always checked: the request carries the
    // station's device token.
    curl_easy_setopt(g_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(g_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = ConfiguredCaFile();
    if (!caFile.empty()) {
        curl_easy_setopt(g_handle, CURLOPT_CAINFO, caFile.c_str());
    }
    curl_easy_setopt(g_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(g_handle, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());
    curl_easy_setopt(g_handle, CURLOPT_TIMEOUT_MS, g_totalTimeoutMs.load());

    HeaderList headers;
    if (!body.empty()) {
        headers.list = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
        if (headers.list == nullptr) {
            return CURLE_OUT_OF_MEMORY;
        }
        curl_easy_setopt(g_handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(g_handle, CURLOPT_POSTFIELDS, body.c_str());
    }
    curl_easy_setopt(g_handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(g_handle, CURLOPT_WRITEFUNCTION, &HttpWriteCallback);
    HttpReplySink sink{reply};
    curl_easy_setopt(g_handle, CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(g_handle);
    if (sink.tooLarge || sink.outOfMemory) {
        // No part of a reply that was cut off is handed on as if it were one.
        reply->clear();
        reply->shrink_to_fit();
        Log(std::string(sink.tooLarge
                            ? "reply larger than " + std::to_string(kHttpMaxReplyBytes) + " bytes"
                            : "no memory for the reply") +
            ", transfer from " + url + " ended");
    }
    if (result == CURLE_OK && httpStatus != nullptr) {
        long status = 0;
        if (curl_easy_getinfo(g_handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
            *httpStatus = status;
        }
    }
    // The request's own texts must not be reached through the handle later.
    curl_easy_setopt(g_handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(g_handle, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(g_handle, CURLOPT_WRITEDATA, nullptr);
    return static_cast<int>(result);
}
