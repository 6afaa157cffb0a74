// WinHttpClient: a one-shot HTTP client for one URL. The caller sets time-outs, extra header
// lines and a body, sends one GET or POST, and reads the status code and the decoded body.
// An object belongs to one thread; every worker creates its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win_types.h"

class WinHttpClient {
 public:
  // Called while the body arrives with the bytes received so far and the expected length (0
  // when the server sent no Content-Length).
  using ProgressProc = void (*)(DWORD received, DWORD expected);

  explicit WinHttpClient(const std::wstring& url);
  ~WinHttpClient();
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  // Milliseconds; 0 means no limit.
  void SetTimeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms);
  // CR LF separated header lines.
  void SetExtraHeaders(const std::wstring& headers);
  // Copies `length` bytes.
  void SetBody(const void* data, std::uint32_t length);
  void SetProxy(const std::wstring& proxy);
  void SetProxyUsername(const std::wstring& user);
  void SetProxyPassword(const std::wstring& password);
  void SetAdditionalRequestCookies(const std::wstring& cookies);
  void SetUserAgent(const std::wstring& user_agent);
  void SetRequireValidSslCertificates(bool require);
  // True skips the charset detection and keeps the charset set here.
  void SetKeepCharset(bool keep, const std::wstring& charset = L"");
  void SetProgressCallback(ProgressProc progress);

  // "GET" or "POST" (any letter case). True when a response was received and read.
  bool Send(const std::wstring& verb);

  const std::wstring& GetResponseText() const { return response_text_; }
  const std::wstring& GetStatusText() const { return status_code_; }
  const std::wstring& GetResponseHeader() const { return response_headers_; }
  const std::wstring& GetResponseCookies() const { return response_cookies_; }
  const std::wstring& GetResponseCharset() const { return response_charset_; }
  const std::wstring& GetResponseLocation() const { return location_; }
  const std::wstring& GetHost() const { return host_; }
  const std::wstring& GetUrl() const { return url_; }
  // The raw body bytes as received and their count.
  const char* GetRawResponseContent() const { return raw_body_.get(); }
  std::uint32_t GetRawResponseReceivedContentLength() const { return raw_length_; }
  std::uint32_t GetRawResponseContentLength() const { return expected_length_; }
  DWORD GetLastError() const { return last_error_; }

  // Bodies beyond this are cut: nothing the service answers comes near it.
  static constexpr std::uint32_t kMaxBodyBytes = 64u << 20;

 private:
  void ResetResponse();
  bool AppendBody(const char* data, std::size_t size);
  void ParseHeaders();
  void DecodeBody();

  bool require_valid_certificate_ = false;
  std::wstring url_;
  std::wstring host_;
  std::wstring response_headers_;
  std::wstring response_text_;
  std::wstring response_charset_;
  std::unique_ptr<char[]> raw_body_;  // owned; capacity raw_capacity_
  std::uint32_t raw_capacity_ = 0;
  std::uint32_t raw_length_ = 0;
  ProgressProc progress_ = nullptr;
  std::uint32_t expected_length_ = 0;
  std::wstring response_cookies_;
  std::wstring request_cookies_;
  std::string request_body_;
  std::wstring extra_headers_;
  std::wstring proxy_;
  DWORD last_error_ = 0;
  std::wstring status_code_;
  std::wstring user_agent_ = L"WinHttpClient";
  bool keep_charset_ = false;
  std::wstring proxy_user_;
  std::wstring proxy_password_;
  std::wstring location_;
  int resolve_timeout_ = 0;
  int connect_timeout_ = 60000;
  int send_timeout_ = 30000;
  int receive_timeout_ = 30000;
};
