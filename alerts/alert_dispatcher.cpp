/*
 * Joins the alert book, the outbox and the webhook behind one mutex. LineRead and LineUnreadable
 * run on the caller's thread: the book makes news of the read, Took queues it, Keep writes the
 * file, and the sender is woken. Send, on its own thread, posts a batch with the mutex released
 * and removes it from the outbox only once it is taken. So, while the file can be written, a stop
 * between the two repeats a post rather than losing it. Start loads the file before that thread
 * exists, and the destructor joins it before looking at what is left.
 */
#include "alerts/alert_dispatcher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "alerts/alert_posts.h"
#include "line/line_trouble.h"
#include "quoting/quoting.h"

namespace alerts {

namespace {

using Clock = std::chrono::steady_clock;

// Indexed by the value of NewsKind, so the order must stay that of the enum.
constexpr const char* kEvents[] = {"start", "update", "end"};

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

QString Path(const std::string& file) {
  return QString::fromStdString(file);
}

// A kept file that cannot be read is set aside beside it, for a person to look at.
std::string SetAside(const std::string& file) {
  // The time in the name keeps files set aside earlier; QFile::rename does not overwrite, and a
  // rename that fails gives "".
  const QString aside =
      Path(file) + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  return QFile::rename(Path(file), aside) ? aside.toStdString() : std::string();
}

// What a post told, for the log (never where it went): each news in a line, with its alert, its
// station and the rules of its reasons, the station's words made harmless.
std::string Posted(const AlertNews& news) {
  std::string rules;
  for (const Attention& reason : news.alert.reasons) {
    rules += (rules.empty() ? "" : ", ") + reason.rule;
  }
  return std::string("alert webhook: posted ") + kEvents[static_cast<int>(news.kind)] + " " +
         std::to_string(news.alert.seq) + " of " + news.alert.id + " (" +
         (news.alert.station.empty()
              ? std::string("the line")
              : quoting::ForChat(line::ShownSubject(news.alert.station), 64)) +
         (rules.empty() ? "" : "; " + rules) +
         "): " + quoting::ForChat(ReasonsText(news.alert), 200);
}

}  // namespace

AlertDispatcher::AlertDispatcher(Options options) : options_(std::move(options)) {}

std::unique_ptr<AlertDispatcher> AlertDispatcher::Start(Options options, std::string& error) {
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<AlertDispatcher> dispatcher(new AlertDispatcher(std::move(options)));
  AlertDispatcher& self = *dispatcher;
  const std::string& file = self.options_.kept_file;
  if (!file.empty()) {
    QFile kept(Path(file));
    if (kept.exists()) {
      if (!kept.open(QIODevice::ReadOnly)) {
        error = "cannot read the kept alerts in " + file + ": " + kept.errorString().toStdString();
        return nullptr;
      }
      std::string why;
      const std::optional<KeptAlerts> alerts = KeptFromJson(kept.readAll().toStdString(), why);
      kept.close();
      if (alerts) {
        self.clock_ = AlertClock(alerts->zone);
        // The clock is set first, so that the book and the outbox take on times already written in
        // the file's zone; a zone the clock did not accept is dealt with below.
        self.book_.Continue(alerts->open, MomentNow(alerts->zone));
        // Added in the order they were kept, the news make the same queue again: a start followed
        // by its end stays two entries side by side.
        for (const AlertNews& news : alerts->waiting) {
          self.outbox_.Add(news);
        }
        if (self.clock_.zone() != alerts->zone) {
          // Written in no zone known (this machine's, by an older serve) or in one Qt does not
          // know: in UTC until the line is read.
          std::lock_guard lock(self.mutex_);
          self.WriteTimes();
        }
        self.Log("alerts: going on with " +
                 Plural(alerts->open.size(), "open alert", "open alerts") + " and " +
                 Plural(alerts->waiting.size(), "news", "news") + " not yet posted, kept in " +
                 file);
      } else {
        self.Log("alerts: " + file + " could not be read (" + why + "); set aside as " +
                 SetAside(file) + ", and no alert is open");
      }
    }
    // Writing at once, before any news, shows whether the file can be written at all, so that
    // serve learns it at the start and not at the first alert.
    std::lock_guard lock(self.mutex_);
    self.Keep();
    if (self.keeping_failed_) {
      error = "cannot keep the alerts in " + file;
      return nullptr;
    }
  }
  if (!self.options_.url.empty()) {
    self.webhook_.emplace(AlertWebhook::Options{self.options_.url, self.options_.time_out});
    // The thread comes last, as it uses the webhook, the outbox and the clock from its first step.
    // It may hold a reference to the dispatcher: handing on the unique_ptr does not move the
    // object, and the destructor joins the thread.
    self.sender_ = std::thread([&self] { self.Send(); });
  } else if (!self.outbox_.Empty()) {
    self.Log("alerts: " + Plural(self.outbox_.Waiting().size(), "news", "news") +
             " not posted: serve has no webhook now");
    self.outbox_ = AlertOutbox();
  }
  return dispatcher;
}

AlertDispatcher::~AlertDispatcher() {
  stopping_ = true;
  changed_.notify_all();
  if (sender_.joinable()) {
    sender_.join();
  }
  // The sender has ended by now, so the outbox is read without the mutex.
  if (!outbox_.Empty()) {
    Log("alert webhook: stopped with " + Plural(outbox_.Waiting().size(), "news", "news") +
        " not yet posted" +
        (options_.kept_file.empty() ? ": lost, as serve keeps no file"
                                    : ": posted when serve starts again"));
  }
}

void AlertDispatcher::LineRead(const StationNeeds& needs, const Moment& now,
                               const std::string& zone) {
  std::lock_guard lock(mutex_);
  const AlertClock clock(zone, now);
  const bool moved = clock.zone() != clock_.zone();
  clock_ = clock;
  // Done before the book reads, because news copies the alert with its `since`: an alert that ends
  // at this very read is then told in the new zone. Keep is called here since Took writes nothing
  // when there is no news.
  if (moved) {
    WriteTimes();
    Keep();
  }
  // The read's time is the line's clock, unless the zone is one this clock cannot tell.
  Took(book_.Read(needs, clock_.zone() == zone ? now : Moment{now.ms, clock_.Text(now.ms)}));
}

void AlertDispatcher::LineUnreadable(const std::string& why, const Moment& now) {
  std::lock_guard lock(mutex_);
  Took(book_.Unreadable(why, {now.ms, clock_.Text(now.ms)}));
}

std::vector<Alert> AlertDispatcher::Open() const {
  std::lock_guard lock(mutex_);
  return book_.Open();
}

void AlertDispatcher::Took(std::vector<AlertNews> news) {
  if (news.empty()) {
    return;
  }
  // Only news that finds the outbox empty sets the time. Later news does not push it back, so a
  // steady stream cannot put off the post.
  if (outbox_.Empty()) {
    gathered_ = Clock::now() + options_.gather;
  }
  std::size_t given_way = 0;
  for (const AlertNews& each : news) {
    // Without a webhook nothing is queued, as nothing would ever take it; the open alerts are
    // still kept in the file.
    given_way += webhook_ ? outbox_.Add(each) : 0;
  }
  if (given_way > 0) {
    Log("alert webhook: the news of " + Plural(given_way, "alert", "alerts") +
        " gave way to newer: the webhook took none for too long");
  }
  // The file is written while the mutex is still held, so the sender cannot post this news before
  // it was kept.
  Keep();
  changed_.notify_all();
}

void AlertDispatcher::WriteTimes() {
  const auto time = [this](std::int64_t ms) { return clock_.Text(ms); };
  book_.WriteTimes(time);
  outbox_.WriteTimes(time);
}

// Writes the file whole, or not at all: a serve that stops at any moment finds it as it was
// before or after.
void AlertDispatcher::Keep() {
  if (options_.kept_file.empty()) {
    return;
  }
  const std::string json = KeptJson({book_.Open(), outbox_.Waiting(), clock_.zone()});
  QSaveFile file(Path(options_.kept_file));
  // QSaveFile writes to a temporary file that commit() puts in the old one's place. A short write
  // never reaches commit(), and the old file stays.
  const bool kept = file.open(QIODevice::WriteOnly) &&
                    file.write(json.data(), static_cast<qint64>(json.size())) ==
                        static_cast<qint64>(json.size()) &&
                    file.commit();
  if (kept) {
    QFile::setPermissions(Path(options_.kept_file), QFile::ReadOwner | QFile::WriteOwner);
  }
  // Logged only when keeping begins to fail or works again, not at each change. Start also reads
  // keeping_failed_, to refuse a file it cannot write.
  if (!kept && !keeping_failed_) {
    Log("alerts: cannot keep the alerts in " + options_.kept_file + " (" +
        file.errorString().toStdString() + "); they go on while serve runs");
  } else if (kept && keeping_failed_) {
    Log("alerts: kept in " + options_.kept_file + " again");
  }
  keeping_failed_ = !kept;
}

// Posts what waits, paced; a post not taken is tried again, after a longer wait each time,
// with the latest word on the same alerts.
void AlertDispatcher::Send() {
  std::chrono::milliseconds retry = options_.first_retry;
  bool failing = false;
  Clock::time_point next = Clock::now();
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !outbox_.Empty(); });
    if (stopping_) {
      return;
    }
    // With the default times, news that finds the outbox empty at 0 s goes at 2 s. If it is taken
    // at once, more news at 3 s is gathered until 5 s but goes at 7 s, when the pace allows. News
    // from the kept file does not wait to be gathered, as gathered_ is not set yet.
    const Clock::time_point due = std::max(next, gathered_);
    if (Clock::now() < due) {
      changed_.wait_until(lock, due, [&] { return stopping_.load(); });
      continue;
    }
    // Chosen only after the wait, so the post has the latest word. The zone is read under the same
    // lock as the news, so it matches the times written in them.
    const std::vector<AlertNews> news = outbox_.Next(kPerPost);
    const std::string json = PostJson(news, clock_.zone());
    // Readers of the line go on while the post is under way and may change the outbox, which is
    // why Taken gets this copy of what was posted.
    lock.unlock();
    const std::string why = webhook_->Post(json, stopping_);
    lock.lock();
    if (why.empty()) {
      outbox_.Taken(news);
      Keep();
      for (const AlertNews& each : news) {
        Log(Posted(each));
      }
      if (failing) {
        Log("alert webhook: takes alerts again");
      }
      failing = false;
      retry = options_.first_retry;
      next = Clock::now() + options_.pace;
      continue;
    }
    // Only the first failure in a row is logged, and not a post given up because serve stops.
    if (!failing && !stopping_) {
      Log("alert webhook: an alert was not taken (" + why + "); trying again in " +
          std::to_string(retry.count()) +
          " ms, then less often, with the latest word on each alert");
    }
    failing = true;
    // The outbox was left alone, so the next round builds the post afresh. With the default times
    // the waits are 1, 2, 4, 8, 16, 32 and then 60 s.
    next = Clock::now() + retry;
    retry = std::min(retry * 2, options_.longest_retry);
  }
}

// Often called with the mutex held, so the log function must not call back into LineRead,
// LineUnreadable or Open: the mutex is not recursive.
void AlertDispatcher::Log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  }
}

}  // namespace alerts
