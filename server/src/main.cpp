// tessary-server: the accounts, sync, sharing, feedback and update service.
// Usage: tessary-server [--config FILE]   (or TESSARY_CONFIG=FILE)
//        tessary-server admin [--config FILE] COMMAND   (see admin.cpp)
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>

#include "admin.h"
#include "config.h"
#include "handlers.h"
#include "log.h"
#include "mail.h"
#include "purge.h"
#include "store.h"

namespace {

// The service secret behind share links: 32 random bytes, made on first start.
std::string load_secret(const std::string& path) {
  // O_EXCL makes the existence check and the creation one step, so only one process ever creates
  // the file. A later start, or a concurrent one that loses the race, gets fd < 0 and goes
  // straight to reading.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);  // whatever the umask
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The fsync result is checked together with the write. The new secret is therefore logged as
    // made only once it is on disk, and any failure throws and stops the start.
    bool ok = ::write(fd, bytes, sizeof bytes) == sizeof bytes && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write the secret file " + path);
    tessary::log_line("made a new service secret in " + path);
  }
  // There are up to 50 reads, 20 ms apart, which is about one second in all. A file another
  // process has just created may still be empty or short, and any length other than 32 tries
  // again.
  for (int attempt = 0; attempt < 50; ++attempt) {  // another process may be writing it right now
    fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot read the secret file " + path);
    std::string secret(32, '\0');
    ssize_t n = ::read(fd, secret.data(), secret.size());
    ::close(fd);
    if (n == 32) return secret;
    ::usleep(20000);
  }
  throw std::runtime_error("the secret file " + path + " must hold 32 bytes");
}

}  // namespace

int main(int argc, char** argv) {
  // "admin" must be the very first argument. run_admin gets the arguments after it, without the
  // program name and "admin", and its result is the exit code.
  if (argc > 1 && std::strcmp(argv[1], "admin") == 0) return tessary::run_admin(argc - 2, argv + 2);
  std::string config_path;
  // The environment variable only sets a default. A --config argument is read afterwards and so
  // overrides it.
  if (const char* env = std::getenv("TESSARY_CONFIG")) config_path = env;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      config_path = argv[++i];
    } else {
      std::cerr << "usage: tessary-server [--config FILE]\n       tessary-server admin [--config FILE] COMMAND\n";
      return 2;
    }
  }
  if (sodium_init() < 0) {
    std::cerr << "tessary-server: libsodium could not start\n";
    return 1;
  }
  // With SIGPIPE ignored, a write to a socket the client has closed fails with EPIPE instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    tessary::Config config = tessary::load_config(config_path, tessary::process_environment());
    std::string secret = load_secret(config.secret_file);
    // Locals are destroyed in reverse order. The service, mailer and purger, which all hold
    // references to the store, stop before the store itself is released.
    auto store = tessary::open_store(config.database, config.database_connections);
    tessary::Purger purger(*store);
    tessary::Mailer mailer(config, *store);
    tessary::Service service(config, *store, mailer, secret);

    tessary::http::Server server(tessary::Service::http_options(config));
    service.install(server);
    int port = server.bind();
    tessary::log_line(std::string("listening on ") + (server.tls() ? "https://" : "http://") + config.listen_address +
                      ":" + std::to_string(port) + ", public origin " + config.public_origin + ", database " +
                      (config.database.rfind("sqlite:", 0) == 0 ? config.database : "postgresql") +
                      (config.smtp_url.empty() ? ", mail to the outbox " + config.outbox_dir : ", mail by SMTP"));
    // Nothing below this line runs until the server stops.
    server.run();  // until SIGINT or SIGTERM
    tessary::log_line("stopped");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tessary-server: " << e.what() << "\n";
    return 1;
  }
}
