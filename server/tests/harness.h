// Test harness: a test certificate authority, a PostgreSQL cluster, real
// service processes on loopback over HTTPS, and a small JSON client.
#pragma once
#include <httplib.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace harness {

using json = nlohmann::json;

// Made once per test run, removed at exit.
struct World {
  std::string dir;  // temporary root
  std::string ca_cert;  // test CA certificate (PEM)
  std::string cert;  // service certificate for 127.0.0.1 and localhost
  std::string key;
  std::string pg_url_base;  // postgresql://user@127.0.0.1:port/ , empty when PostgreSQL could not start
  std::string pg_problem;
};
World& world();

std::string run_command(const std::string& command, int* status = nullptr);
int free_port();
std::string make_temp_dir(const std::string& name);
// A fresh database for a backend name: "sqlite" or "postgresql".
std::string fresh_database(const std::string& backend, const std::string& dir);

struct Response {
  int status = 0;  // 0: no answer
  json body;  // null when the body is not JSON
  std::string raw;
  std::string set_cookie;
  std::string content_type;
};

class Client {
 public:
  explicit Client(int port);
  Response get(const std::string& path);
  Response post(const std::string& path, const json& body) { return send("POST", path, body.dump()); }
  Response put(const std::string& path, const json& body) { return send("PUT", path, body.dump()); }
  Response del(const std::string& path, const json& body) { return send("DELETE", path, body.dump()); }
  // A raw body, sent with the JSON content type.
  Response send(const std::string& method, const std::string& path, const std::string& body);
  // The sign-in cookie kept from the last answer that set one.
  std::string cookie;

 private:
  Response finish(httplib::Result result);
  std::unique_ptr<httplib::SSLClient> client_;
};

// One service process. Settings are passed as TESSARY_* environment variables.
class Service {
 public:
  Service(std::string dir, std::map<std::string, std::string> settings);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void start();
  void kill(int signal);  // and wait for the process
  int port() const { return port_; }
  std::string log() const;
  std::string outbox() const { return dir_ + "/outbox"; }
  Client client() const { return Client(port_); }

 private:
  std::string dir_;
  std::map<std::string, std::string> settings_;
  int port_;
  pid_t pid_ = -1;
};

// A GET that leaves the answer as sent (no decompression), with the given Accept-Encoding (none when null).
httplib::Response get_as_sent(int port, const std::string& path, const char* accept_encoding,
                              httplib::Headers headers = {});
// The body of such an answer, brotli-decoded when it came compressed.
std::string decoded_body(const httplib::Response& res);

// Settings for a test service on its own port, database and directories.
std::map<std::string, std::string> base_settings(const std::string& dir, const std::string& database);

// The token of the last outbox message whose link holds route ("verify-email" or "reset-password").
std::string token_from_outbox(const std::string& outbox, const std::string& route);
int outbox_count(const std::string& outbox);
// The whole text of the newest outbox message, or "" when there is none.
std::string newest_outbox_mail(const std::string& outbox);
// The outbox count once it reaches `count`, or after 5 s: mail made after an answer arrives a moment later.
int wait_for_outbox(const std::string& outbox, int count);

}  // namespace harness
