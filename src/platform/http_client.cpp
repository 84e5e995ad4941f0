/*
 * Sends HTTP requests through libcurl one hop at a time: send() loops over sendOnce() and decides
 * itself whether and how to follow each redirect, while sendOnce() builds a fresh easy handle per
 * hop. The callbacks share one Transfer per hop, collecting headers and body, enforcing the size
 * limit and polling the cancel token. Curl failures are mapped to TransportError kinds with
 * messages that show only the origin of the address.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "platform/text_case.h"
#include "platform/url_origin.h"

namespace reelwright::platform {

namespace {


std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The end also drops CR and LF because each header line libcurl passes still ends with them:
    // "Content-Length: 12\r\n" gives the value "12".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

void ensureCurlReady() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so it runs once per process before the first handle.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    HttpResponse response;
    const CancelToken* cancel = nullptr;
    std::size_t maxBodyBytes = DEFAULT_MAX_BODY_BYTES;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Checked before appending, so the body never exceeds the limit; returning fewer bytes than
    // offered makes libcurl stop with a write error, and tooLarge lets sendOnce report TooLarge
    // instead.
    if (transfer->response.body.size() + size * count > transfer->maxBodyBytes) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer
    }
    transfer->response.body.append(data, size * count);
    return size * count;
}

// 304 and other 3xx codes are not followed.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

constexpr int MAX_REDIRECTS = 10;

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line starts a new response (after 100 Continue or a redirect): keep only the last.
        transfer->response.headers.clear();
        transfer->response.body.clear();
        return size * count;
    }
    std::size_t colon = line.find(':');
    // Lines without a colon, such as the blank line ending the headers, are skipped.
    if (colon != std::string_view::npos) {
        transfer->response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                                std::string(trimmed(line.substr(colon + 1))));
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which transportError
    // maps to Cancelled.
    return transfer->cancel != nullptr && transfer->cancel->cancelled() ? 1 : 0;
}

bool hasHeader(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsNoCase(key, name)) return true;
    }
    return false;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

class CurlHttpClient : public HttpClient {
public:
    HttpResponse send(const HttpRequest& request) override {
        ensureCurlReady();
        // Redirects are followed here rather than by libcurl, which would re-send every custom
        // header (and so a key) to whatever host a reply names.
        HttpRequest hop = request;
        for (int redirects = 0;; ++redirects) {
            std::string location;
            HttpResponse response = sendOnce(hop, location);
            // A redirect status without a location is returned as the answer.
            if (!isRedirect(response.status) || location.empty()) return response;
            const auto from = requestTarget(hop.url);
            const auto to = requestTarget(location);
            if (!to) return response;  // not an http(s) address: the redirect stays the answer
            // When the current address cannot be read as http(s), the hop counts as leaving the
            // origin.
            const bool sameOrigin = from && from->origin == to->origin;
            if (!sameOrigin && request.redirects == Redirects::SameOrigin) return response;
            // redirects counts hops already followed, so ten are followed and an eleventh redirect
            // throws.
            if (redirects == MAX_REDIRECTS) {
                throw TransportError(TransportError::Kind::Other,
                                     "The request to " + originForMessages(request.url) + " was redirected too often.");
            }
            // Leaving the origin drops every caller header, so a key never reaches the new host; a
            // same-origin hop keeps them.
            if (!sameOrigin) hop.headers.clear();
            const bool post = equalsNoCase(hop.method, "POST");
            // 303 turns any method but HEAD into GET, 301 and 302 do so only for POST, and 307 and
            // 308 keep method and body; the body is dropped with each such change, and for a HEAD
            // answered by 303.
            if (response.status == 303 || ((response.status == 301 || response.status == 302) && post)) {
                if (!equalsNoCase(hop.method, "HEAD")) hop.method = "GET";
                hop.body.clear();
            }
            hop.url = std::move(location);
        }
    }

private:
    static HttpResponse sendOnce(const HttpRequest& request, std::string& location) {
        // A token already cancelled fails before any connection is made.
        if (request.cancel && request.cancel->cancelled()) {
            throw TransportError(TransportError::Kind::Cancelled, "The request was cancelled.");
        }
        CURL* curl = curl_easy_init();
        if (curl == nullptr) throw TransportError(TransportError::Kind::Other, "Could not start an HTTP request.");
        curl_slist* headerList = nullptr;
        // Frees the header list and the handle on every exit, including the throws below.
        struct Cleanup {
            CURL* curl;
            curl_slist** list;
            ~Cleanup() {
                curl_slist_free_all(*list);
                curl_easy_cleanup(curl);
            }
        } cleanup{curl, &headerList};

        Transfer transfer;
        transfer.cancel = request.cancel.get();
        transfer.maxBodyBytes = request.maxBodyBytes;
        char errorText[CURL_ERROR_SIZE] = {0};

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        // Timeouts then use no signals, as libcurl needs in a program with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        // Only http and https are allowed, also for addresses reached by redirects.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        // Progress reporting must be on for the cancel callback to run during the transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        // Zero or less leaves libcurl without an overall time limit.
        if (request.timeoutMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));

        const std::string& method = request.method.empty() ? std::string("GET") : request.method;
        // A GET with a body falls to the last branch and goes out as a custom GET carrying that
        // body.
        if (equalsNoCase(method, "GET") && request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (equalsNoCase(method, "HEAD")) {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else {
            if (!equalsNoCase(method, "POST")) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (!request.body.empty() || equalsNoCase(method, "POST") || equalsNoCase(method, "PUT") ||
                equalsNoCase(method, "PATCH")) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
                // libcurl uses the body in place, so request.body must stay alive until
                // curl_easy_perform returns below; the size is set first so a PUT or PATCH with an
                // empty body sends zero bytes.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            }
        }

        for (const auto& [name, value] : request.headers) {
            // CR or LF could end the header line and start another, and a colon in the name would
            // split it elsewhere, so such headers are refused.
            if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
                throw TransportError(TransportError::Kind::Other, "A request header is malformed: " +
                                                                      (hasLineBreak(name) ? std::string("?") : name));
            }
            // "Name;" is curl's way to send a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList = curl_slist_append(headerList, line.c_str());
        }
        // Send only what the caller asked for: no form content type, no 100-continue round trip.
        if (!hasHeader(request.headers, "Content-Type")) headerList = curl_slist_append(headerList, "Content-Type:");
        if (!hasHeader(request.headers, "Expect")) headerList = curl_slist_append(headerList, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

        CURLcode code = curl_easy_perform(curl);
        // Checked before the curl code because a body cut off by onBody surfaces as a write error.
        if (transfer.tooLarge) {
            // Integer division gives whole megabytes: a limit of 10,485,760 bytes reads as 10 MB.
            throw TransportError(TransportError::Kind::TooLarge,
                                 "The answer from " + originForMessages(request.url) + " is larger than " +
                                     std::to_string(request.maxBodyBytes / (1024 * 1024)) + " MB.");
        }
        if (code != CURLE_OK) throw transportError(code, errorText, request.url);

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = static_cast<int>(status);
        // With following off, libcurl still reports where a redirect points, resolved against the
        // request address; location stays empty otherwise.
        char* redirect = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
            location = redirect;
        }
        return std::move(transfer.response);
    }

    static TransportError transportError(CURLcode code, const char* errorText, const std::string& url) {
        using Kind = TransportError::Kind;
        std::string origin = originForMessages(url);
        // libcurl's own error text is more specific than the generic text for the code, so it is
        // preferred when set.
        std::string detail = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
        // Codes not listed here become Other.
        switch (code) {
            case CURLE_COULDNT_CONNECT:
                return TransportError(Kind::Refused, "Could not connect to " + origin + ": " + detail);
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
                return TransportError(Kind::Reset, "The connection to " + origin + " was lost: " + detail);
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return TransportError(Kind::NameNotResolved, "Could not resolve " + origin + ": " + detail);
            case CURLE_OPERATION_TIMEDOUT:
                return TransportError(Kind::TimedOut, "The request to " + origin + " timed out.");
            case CURLE_ABORTED_BY_CALLBACK:
                return TransportError(Kind::Cancelled, "The request to " + origin + " was cancelled.");
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
                return TransportError(Kind::Tls, "A secure connection to " + origin + " failed: " + detail);
            default:
                return TransportError(Kind::Other, "The request to " + origin + " failed: " + detail);
        }
    }
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Names compare without case and the first match wins; a missing header gives an empty
        // string, the same as one sent with an empty value.
        if (equalsNoCase(key, name)) return value;
    }
    return {};
}

// Each call makes a new client; CurlHttpClient keeps no fields, so nothing carries over between
// requests.
std::shared_ptr<HttpClient> makeCurlHttpClient() { return std::make_shared<CurlHttpClient>(); }

}  // namespace reelwright::platform
