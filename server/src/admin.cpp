/*
 * Implements the admin subcommand. run_admin parses the words after "admin" and checks the command
 * and its arguments before anything else, so usage mistakes exit with 2 before any file or
 * database is touched. Only then does it start libsodium, load the settings and open the store.
 * Each command is a small function that takes the opened Store, prints its result to standard
 * output and returns the exit status. Errors go to standard error, and any exception thrown while
 * loading settings or running a command becomes status 1.
 */
#include "admin.h"

#include <sodium.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "config.h"
#include "rules.h"
#include "store.h"

namespace tessary {
namespace {

constexpr const char* kUsage =
    "usage: tessary-server admin [--config FILE] COMMAND\n"
    "\n"
    "Commands (on the database named by the settings; TESSARY_CONFIG=FILE also names the file):\n"
    "  counts                  accounts, verified accounts, live sessions, copies, live share links,\n"
    "                          feedback messages and queued mail\n"
    "  feedback [--limit N]    the newest N feedback messages (default 50), one JSON object per line\n"
    "  delete-account EMAIL    delete the account with this address, with its sessions, tokens,\n"
    "                          copy and share link (its feedback stays, without the account)\n";

// Prints the problem, then the full usage text, and returns 2, the usage-error status, so callers
// can return its result directly.
int usage(const std::string& problem) {
  std::cerr << "tessary-server admin: " << problem << "\n\n" << kUsage;
  return 2;
}

int counts(Store& store) {
  StoreCounts c = store.counts(now_ms());
  std::cout << "accounts " << c.accounts << "\nverified " << c.verified << "\nsessions " << c.sessions << "\ncopies "
            << c.copies << "\nshare links " << c.share_links << "\nfeedback " << c.feedback << "\nqueued mail "
            << c.queued_mail << "\n";
  return 0;
}

// Writes one compact JSON object per line in the order the store returns them; the account id is
// printed as a string, or null when the message has no account. The dump arguments mean no
// indentation, so each object stays on one line. Non-ASCII text is left as UTF-8, and invalid
// UTF-8 bytes are replaced with U+FFFD instead of making the dump throw.
int feedback(Store& store, int limit) {
  // JSON escapes line breaks and control characters: user text cannot forge lines or drive the terminal.
  for (const FeedbackEntry& e : store.feedback(limit))
    std::cout << json{{"id", e.id},
                      {"time", iso_time(e.created_at)},
                      {"accountId", e.account_id ? json(std::to_string(*e.account_id)) : json(nullptr)},
                      {"name", e.name},
                      {"email", e.email},
                      {"message", e.message}}
                     .dump(-1, ' ', false, json::error_handler_t::replace)
              << "\n";
  return 0;
}

int delete_account(Store& store, const std::string& address) {
  // The address is normalized before the lookup, so the lookup and the printed messages use the
  // normalized form, not the text as typed.
  auto email = normalize_email(address);
  if (!email) {
    std::cerr << "tessary-server admin: \"" << address << "\" is not an email address\n";
    return 1;
  }
  auto account = store.account_by_email(*email);
  if (!account) {
    std::cerr << "tessary-server admin: no account has the address " << *email << "\n";
    return 1;
  }
  store.delete_account(account->id);
  std::cout << "deleted account " << account->id << " (" << *email << ")\n";
  return 0;
}

}  // namespace

// Options and command words may be mixed in any order. --config takes the next word wherever it
// appears, and --help or -h prints the usage and exits 0 at once. Every other word is collected
// for the command. A --config argument wins over TESSARY_CONFIG because it is read after the
// environment.
int run_admin(int argc, char** argv) {
  std::string config_path;
  if (const char* env = std::getenv("TESSARY_CONFIG")) config_path = env;
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--config") {
      if (i + 1 >= argc) return usage("--config needs a file");
      config_path = argv[++i];
    } else if (word == "--help" || word == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      words.push_back(word);
    }
  }
  if (words.empty()) return usage("which command?");
  const std::string& command = words[0];
  int limit = 50;
  if (command == "counts" || command == "delete-account") {
    // counts must stand alone and delete-account needs exactly one address, which is why words[1]
    // can be read unchecked at the end.
    if (words.size() != (command == "counts" ? 1u : 2u))
      return usage(command == "counts" ? "counts takes no arguments" : "delete-account takes one email address");
  } else if (command == "feedback") {
    // --limit is accepted only directly after feedback. For "feedback --limit 20x", strtol stops
    // at 'x', so *end is nonzero and the call is rejected; an empty number leaves n at 0, which
    // also fails. The upper bound keeps the cast to int in range.
    if (words.size() == 3 && words[1] == "--limit") {
      char* end = nullptr;
      long n = std::strtol(words[2].c_str(), &end, 10);
      if (*end || n < 1 || n > 1000000) return usage("--limit takes a number from 1 up");
      limit = static_cast<int>(n);
    } else if (words.size() != 1) {
      return usage("feedback takes only --limit N");
    }
  } else {
    return usage("unknown command " + command);
  }
  // libsodium is started before the settings and store are opened, and a failure here ends the
  // command with status 1.
  if (sodium_init() < 0) {
    std::cerr << "tessary-server admin: libsodium could not start\n";
    return 1;
  }
  try {
    Config config = load_config(config_path, process_environment());
    auto store = open_store(config.database, 1);
    if (command == "counts") return counts(*store);
    if (command == "feedback") return feedback(*store, limit);
    return delete_account(*store, words[1]);
  } catch (const std::exception& e) {
    std::cerr << "tessary-server admin: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tessary
