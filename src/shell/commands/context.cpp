/*
 * Finds and prepares the workspace root, and keeps queued work in order. The root comes from the
 * documents folder named in user-dirs.dirs and passes through ensure_workspace on each prepare.
 * SerialQueue either runs pieces one at a time or starts them at once and holds back answers until
 * their turn. A queue linked to an earlier one also waits for the pieces that one had already been
 * asked for.
 */
#include "shell/commands/context.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/fs.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

// An empty HOME counts as unset; the user database is asked next. A failed lookup, or an entry too
// large for the buffer, gives none.
std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> locate_workspace_root() {
  const auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoDocumentsFolder));
  std::string config;
  // A relative value is ignored: with HOME=/home/u, the file read is then
  // /home/u/.config/user-dirs.dirs.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    config = fs::join(*home, ".config");
  }
  const auto text = fs::read_file(fs::join(config, "user-dirs.dirs"));
  if (!text) return std::unexpected(std::string(kNoDocumentsFolder));
  const auto documents = documents_dir_in_user_dirs(*text, *home);
  if (!documents) return std::unexpected(std::string(kNoDocumentsFolder));
  return workspace_root_in(*documents);
}

std::expected<std::string, std::string> prepare_workspace(CommandContext& context) {
  auto root = context.locate_root();
  if (!root) return root;
  if (auto made = ensure_workspace(*root); !made) return std::unexpected(std::move(made.error()));
  return root;
}

std::expected<void, std::string> check_desktop_root(const std::string& root) {
  // Links are resolved on both sides, so a root that merely links to / or to the home folder is
  // refused too.
  auto real = fs::real_path(root);
  if (!real) return std::unexpected(std::move(real.error()));
  if (*real == "/") return std::unexpected(std::string("The workspace folder leads to the file-system root; files are not opened from there"));
  if (const auto home = home_dir()) {
    if (auto real_home = fs::real_path(*home); real_home && *real_home == *real) {
      return std::unexpected(std::string("The workspace folder leads to the home folder itself; files are not opened from there"));
    }
  }
  return {};
}

RootLocator fixed_root(std::string root) {
  return [root = std::move(root)]() -> std::expected<std::string, std::string> { return root; };
}

SerialQueue::SerialQueue(SerialQueue& earlier) : order_(Order::one_at_a_time), earlier_(&earlier) {
  earlier.later_ = this;
}

SerialQueue::~SerialQueue() {
  // Unlinks both neighbours, so neither keeps a pointer to this queue.
  if (earlier_ != nullptr) earlier_->later_ = nullptr;
  if (later_ != nullptr) later_->earlier_ = nullptr;
}

void SerialQueue::run(Work work, Done done) {
  const std::uint64_t number = ++asked_;
  // Notes how many pieces the earlier queue has been asked for. With 3 asked and 2 answered, this
  // piece waits for one more; a fourth asked later does not hold it.
  waiting_.push_back(Piece{number, nullptr, std::move(done), earlier_ != nullptr ? earlier_->asked_ : 0, std::nullopt});
  if (order_ == Order::one_at_a_time) {
    waiting_.back().work = std::move(work);
    return start_next();
  }
  work([this, alive = std::weak_ptr<int>(alive_), number](Answer answer) {
    if (alive.expired()) return;
    // Looked up by number, since positions shift as answered pieces leave the front.
    for (Piece& piece : waiting_) {
      if (piece.number == number) piece.answer = std::move(answer);
    }
    answer_in_order();
  });
}

void SerialQueue::answer_in_order() {
  if (busy_) return;
  busy_ = true;
  const std::weak_ptr<int> alive = alive_;
  while (!waiting_.empty() && waiting_.front().answer) {
    // Taken off the queue before its callback runs, because the callback may ask for more work.
    Piece piece = std::move(waiting_.front());
    waiting_.pop_front();
    ++answered_;
    piece.done(std::move(*piece.answer));
    if (alive.expired()) return;
  }
  busy_ = false;
  if (later_ != nullptr) later_->start_next();
}

void SerialQueue::start_next() {
  // A piece that answers at once does so inside the loop below, which then begins the next.
  if (busy_) return;
  busy_ = true;
  while (!running_ && !waiting_.empty() && (earlier_ == nullptr || earlier_->answered_ >= waiting_.front().after)) {
    Piece piece = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    piece.work([this, alive = std::weak_ptr<int>(alive_), done = std::move(piece.done)](Answer answer) {
      if (alive.expired()) return;
      running_ = false;
      ++answered_;
      // Answered before the next begins: what the answer asks for queues behind what waits.
      done(std::move(answer));
      // The callback may have destroyed the queue, so this is checked again before members are
      // touched.
      if (alive.expired()) return;
      start_next();
      // One more answer here may be what the later queue's front piece waits for.
      if (later_ != nullptr) later_->start_next();
    });
  }
  busy_ = false;
}

}  // namespace mirovane
