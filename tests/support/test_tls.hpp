#pragma once
// Throwaway TLS material for loopback HTTPS stand-ins, made with openssl in a
// private folder that goes with the object: a test root (ca.pem), a server
// certificate it signed for 127.0.0.1 (server.pem, server.key) and a
// self-signed one for the same address (self.pem, self.key).

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace test {

class TlsFiles {
 public:
  TlsFiles() {
    char pattern[] = "/tmp/zq-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(dir_ / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    const std::string script =
        "cd " + dir_.string() + " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=ZQ-Test-Root"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null"
        " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile san.ext 2>/dev/null"
        " && openssl req -x509" + ec + " -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    ok_ = std::system(script.c_str()) == 0;
  }
  ~TlsFiles() {
    std::error_code e;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, e);
  }
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;

  bool ok() const { return ok_; }
  std::filesystem::path operator/(const char* name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace test
