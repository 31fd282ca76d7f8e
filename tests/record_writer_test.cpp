// The record's writer against real files and their faults: a database that cannot be written,
// then can; the program closed meanwhile; a unit the database refuses; a damaged or foreign
// database; its folder deleted; the writer killed at random moments. Every unit that ended is
// kept, in the database or the journal, and goes into the database once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "record/files.h"
#include "record/record_log.h"
#include "record/station_store.h"
#include "record/record_writer.h"
#include "record/unit_journal.h"
#include "tests/support/reports_of.h"
#include "tests/support/record_samples.h"

namespace {

using record::UnitRecord;
using namespace std::chrono_literals;

UnitRecord Numbered(int n) {
  return NumberedUnit(n);
}

class WriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<record::RecordWriter> StartWriter() {
    return std::make_unique<record::RecordWriter>(
        record::RecordWriter::Places{database, journal_folder},
        record::RecordWriter::Listeners{.trouble =
                                            [this](const record::Trouble& trouble) {
                                              std::lock_guard lock(mutex);
                                              notices.push_back(trouble.notice);
                                            },
                                        .log =
                                            [this](const std::string& line) {
                                              std::lock_guard lock(mutex);
                                              log.push_back(line);
                                            },
                                        .written = {}},
        50ms);
  }

  // The folder of the database is a file (the folder, if any, is kept elsewhere meanwhile):
  // nothing can be made or written there.
  void BlockDatabase() {
    ASSERT_TRUE(!QDir(drive).exists() || QDir().rename(drive, drive + ".away"));
    QFile blocker(drive);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  void UnblockDatabase() {
    ASSERT_TRUE(QFile::remove(drive));
    ASSERT_TRUE(!QDir(drive + ".away").exists() || QDir().rename(drive + ".away", drive));
  }

  // The ids in the database, oldest first; empty when it cannot be read.
  std::vector<std::string> Ids() {
    record::StoreError error;
    auto store = record::StationStore::Open(database, record::StationStore::Mode::kRead, error);
    std::string message;
    std::vector<std::string> ids;
    for (const UnitRecord& unit :
         store ? ReportsOf(*store).Units({}, message).value_or(std::vector<UnitRecord>{})
               : std::vector<UnitRecord>{}) {
      ids.push_back(unit.id);
    }
    return ids;
  }

  std::vector<std::string> Journaled(const char* name = record::RecordWriter::kJournalName) {
    std::vector<std::string> ids;
    std::size_t unreadable = 0;
    std::string error;
    record::UnitJournal(QDir(journal).filePath(name).toStdString())
        .Read(
            [&](record::UnitJournal::Entry entry) {
              ids.push_back(entry.unit.id);
              return true;
            },
            unreadable, error);
    return ids;
  }

  std::string LastNotice() {
    std::lock_guard lock(mutex);
    return notices.empty() ? "" : notices.back();
  }
  bool Logged(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const std::string& line : log) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  static std::vector<std::string> Names(int from, int to) {
    std::vector<std::string> names;
    for (int n = from; n <= to; ++n) {
      names.push_back(Numbered(n).id);
    }
    return names;
  }

  QTemporaryDir folder;
  QString drive = folder.filePath("drive");
  std::string database = QDir(drive).filePath("record.sqlite").toStdString();
  QString journal = folder.filePath("journal");
  std::string journal_folder = journal.toStdString();
  std::mutex mutex;
  std::vector<std::string> notices;
  std::vector<std::string> log;
};

// Past the 10 000 units that once were the most kept in memory: none is dropped.
TEST_F(WriterTest, UnitsWaitInTheJournalWhileTheDatabaseIsAwayAndGoInOnceItIsBack) {
  BlockDatabase();
  constexpr int kUnits = 10003;
  auto writer = StartWriter();
  for (int n = 1; n <= kUnits; ++n) {
    writer->Write(Numbered(n));
  }
  ASSERT_TRUE(writer->WaitUntilKept(120s));
  EXPECT_EQ(LastNotice(), "record: 10003 units wait in journal");
  EXPECT_EQ(Journaled().size(), static_cast<std::size_t>(kUnits));
  UnblockDatabase();
  ASSERT_TRUE(writer->WaitUntilWritten(300s));
  EXPECT_EQ(Ids(), Names(1, kUnits)) << "every unit, in order";
  EXPECT_FALSE(QFile::exists(QDir(journal).filePath("units.journal")));
  EXPECT_EQ(LastNotice(), "");
  EXPECT_TRUE(Logged("10003 units went from the journal into the database"));
}

// The close with units still unwritten: they go to the journal, the log says so, and the next
// start writes them, once each, even when it is killed before it has emptied the journal.
TEST_F(WriterTest, UnitsUnwrittenAtTheCloseGoInAtTheNextStartOnce) {
  BlockDatabase();
  StartWriter()->Write(Numbered(1));  // written and closed at once
  {
    auto writer = StartWriter();
    writer->Write(Numbered(2));
  }
  EXPECT_EQ(Journaled(), Names(1, 2));
  EXPECT_TRUE(Logged("closing: 2 units wait in the journal " + journal_folder + "/units.journal"));
  const QString copy = folder.filePath("journal-before-the-crash");
  ASSERT_TRUE(QFile::copy(QDir(journal).filePath("units.journal"), copy));
  UnblockDatabase();
  {
    auto writer = StartWriter();
    ASSERT_TRUE(writer->WaitUntilWritten(10s));
  }
  ASSERT_TRUE(QFile::copy(copy, QDir(journal).filePath("units.journal")));  // as after a crash
  {
    auto writer = StartWriter();
    writer->Write(Numbered(3));
    ASSERT_TRUE(writer->WaitUntilWritten(10s));
  }
  EXPECT_EQ(Ids(), Names(1, 3));
}

TEST_F(WriterTest, UnitTheDatabaseRefusesIsSetAsideAndTheRestGoOn) {
  {
    record::StoreError error;
    ASSERT_TRUE(QDir().mkpath(drive));
    auto store = record::StationStore::Open(database, record::StationStore::Mode::kWrite, error);
    UnitRecord other = Numbered(1);
    other.started_utc = "2026-11-01T08:00:00.000Z";
    ASSERT_TRUE(store->Insert(other, error));
  }
  auto writer = StartWriter();
  for (int n = 1; n <= 3; ++n) {
    writer->Write(Numbered(n));
  }
  ASSERT_TRUE(writer->WaitUntilWritten(10s));
  EXPECT_EQ(Ids(), Names(1, 3));  // the other unit-1, then unit-2 and unit-3
  EXPECT_EQ(Journaled(record::RecordWriter::kSetAsideName), Names(1, 1));
  EXPECT_EQ(LastNotice(), "record: 1 unit set aside");
  EXPECT_TRUE(Logged("the database refused unit unit-1 (SN " + kSn +
                     "): the id unit-1 is another unit's"));
}

struct BadFileCase {
  const char* name;
  const char* sql;  // null: noise
  const char* moved_as;
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
};

class BadDatabaseTest : public WriterTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadDatabaseTest, IsMovedAsideUnchangedAndANewOneStarted) {
  ASSERT_TRUE(QDir().mkpath(drive));
  if (GetParam().sql == nullptr) {
    QFile noise(QString::fromStdString(database));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    noise.write(QByteArray(8192, '\x5a'));
  } else {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, GetParam().sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
  QFile before(QString::fromStdString(database));
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray bytes = before.readAll();
  before.close();
  {
    auto writer = StartWriter();
    writer->Write(Numbered(1));
    ASSERT_TRUE(writer->WaitUntilWritten(10s));
  }
  EXPECT_EQ(Ids(), Names(1, 1));
  const QStringList moved =
      QDir(drive).entryList({QString("record.%1-*.sqlite").arg(GetParam().moved_as)});
  ASSERT_EQ(moved.size(), 1) << QDir(drive).entryList().join(' ').toStdString();
  QFile after(QDir(drive).filePath(moved[0]));
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), bytes) << "kept as it was";
  EXPECT_EQ(LastNotice(), std::string("record: ") + GetParam().moved_as + " file moved aside");
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadDatabaseTest,
    ::testing::Values(BadFileCase{"Damaged", nullptr, "damaged"},
                      BadFileCase{"AnotherProgramsDatabase", "CREATE TABLE stock (item TEXT)",
                                  "foreign"},
                      BadFileCase{"UnknownUnitsTable",
                                  "CREATE TABLE units (id TEXT PRIMARY KEY, operator TEXT)",
                                  "foreign"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

mode_t ModeOf(const QString& path) {
  struct stat status {};
  return stat(path.toLocal8Bit().constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Whatever the umask, nothing of the record is open to other users of the PC: its folders and
// the database with its log and index to the user and the group (to read), the journals and the
// record's log to the user alone.
TEST_F(WriterTest, RecordIsPrivateToItsUserAndGroup) {
  const mode_t umask_before = umask(0);
  const QString inner = QDir(drive).filePath("line2");
  database = QDir(inner).filePath("record.sqlite").toStdString();
  const QString db = QString::fromStdString(database);
  BlockDatabase();
  auto writer = StartWriter();
  writer->Write(Numbered(1));
  ASSERT_TRUE(writer->WaitUntilKept(10s));
  EXPECT_EQ(ModeOf(QDir(journal).filePath("units.journal")), 0600u);
  UnblockDatabase();
  ASSERT_TRUE(writer->WaitUntilWritten(10s));
  UnitRecord other = Numbered(1);
  other.started_utc = "2026-11-01T08:00:00.000Z";
  writer->Write(other);  // refused: its id is the first one's
  ASSERT_TRUE(writer->WaitUntilWritten(10s));
  record::RecordLog({QDir(inner).filePath("record.log").toStdString()}).Write("a line");
  umask(umask_before);
  const std::map<QString, mode_t> expected = {{drive, 0750},
                                              {inner, 0750},
                                              {journal, 0750},
                                              {db, 0640},
                                              {db + "-wal", 0640},
                                              {db + "-shm", 0640},
                                              {QDir(journal).filePath("set-aside.journal"), 0600},
                                              {QDir(inner).filePath("record.log"), 0600}};
  for (const auto& [path, mode] : expected) {
    EXPECT_EQ(ModeOf(path), mode) << path.toStdString();
  }
}

// A record an earlier version left open to every user is closed when the tool opens it.
TEST_F(WriterTest, OlderRecordsFilesAreClosedToOthers) {
  ASSERT_TRUE(QDir().mkpath(drive));
  record::StoreError error;
  auto earlier = record::StationStore::Open(database, record::StationStore::Mode::kWrite, error);
  ASSERT_TRUE(earlier && earlier->Insert(Numbered(1), error)) << error.message;
  const QString db = QString::fromStdString(database);
  for (const QString& path : {db, db + "-wal", db + "-shm"}) {
    ASSERT_EQ(chmod(path.toLocal8Bit().constData(), 0664), 0) << path.toStdString();
  }
  auto writer = StartWriter();
  writer->Write(Numbered(2));
  ASSERT_TRUE(writer->WaitUntilWritten(10s));
  for (const QString& path : {db, db + "-wal", db + "-shm"}) {
    EXPECT_EQ(ModeOf(path), 0640u) << path.toStdString();
  }
}

// A journal just made is on the disk by its name too: before its first unit counts as kept, the
// journal's folder, and that folder's own entry in its parent, are flushed (seen by strace).
TEST_F(WriterTest, JournalJustMadeIsOnTheDiskWithItsName) {
  BlockDatabase();
  const QString trace = folder.filePath("trace");
  QProcess child;
  child.start("strace",
              {"-f", "-qq", "-e", "trace=openat,fsync", "-o", trace, QRMX_WRITER_CHILD_PATH,
               QString::fromStdString(database), journal, "1", "1"});
  ASSERT_TRUE(child.waitForFinished(60000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  EXPECT_EQ(child.readAllStandardOutput(), "kept 1\n");
  QFile calls(trace);
  ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
  static const QRegularExpression opened(R"re(openat\(AT_FDCWD, "([^"]*)", ([^)]*)\) = (\d+))re");
  static const QRegularExpression flushed(R"re(fsync\((\d+)\) *= 0)re");
  bool journal_made = false;
  std::map<QString, QString> open_folders;  // descriptor: folder
  std::set<QString> flushed_folders;
  for (const QString& line : QString::fromUtf8(calls.readAll()).split('\n')) {
    const QRegularExpressionMatch open = opened.match(line);
    if (open.hasMatch() && open.captured(1).endsWith("units.journal") &&
        open.captured(2).contains("O_CREAT")) {
      journal_made = true;
    } else if (journal_made && open.hasMatch() && open.captured(2).contains("O_DIRECTORY")) {
      open_folders[open.captured(3)] = open.captured(1);
    }
    const QRegularExpressionMatch flush = flushed.match(line);
    if (flush.hasMatch() && open_folders.contains(flush.captured(1))) {
      flushed_folders.insert(open_folders[flush.captured(1)]);
    }
  }
  ASSERT_TRUE(journal_made);
  EXPECT_TRUE(flushed_folders.contains(journal)) << "the journal's folder";
  EXPECT_TRUE(flushed_folders.contains(folder.path())) << "the folder's own entry";
}

// Damaged databases moved aside one after another, in the same second: each keeps its own name,
// its bytes and its log beside it.
TEST(MoveAsideTest, TwoMovesInOneSecondKeepBothFiles) {
  QTemporaryDir folder;
  const std::string path = folder.filePath("record.sqlite").toStdString();
  std::map<std::string, std::string> moved;
  for (const std::string content : {"first", "second", "third"}) {
    for (const char* companion : {"", "-wal"}) {
      QFile file(QString::fromStdString(path + companion));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write((content + companion).c_str());
    }
    std::string error;
    const std::string name = record::MoveAside(path, "damaged", error);
    ASSERT_FALSE(name.empty()) << error;
    EXPECT_TRUE(moved.emplace(name, content).second) << name << " taken twice";
  }
  for (const auto& [name, content] : moved) {
    for (const std::string companion : {"", "-wal"}) {
      QFile file(QString::fromStdString(name + companion));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name + companion;
      EXPECT_EQ(file.readAll().toStdString(), content + companion);
    }
  }
}

// Another program's database, open in that program with its log, whose log cannot be moved with
// it (its moved name would be too long for the file system), stays where it is with its log: a
// new database never starts beside an old log, and the units wait in the journal.
TEST_F(WriterTest, DatabaseThatCannotBeMovedAsideWhollyStaysAndUnitsWait) {
  ASSERT_TRUE(QDir().mkpath(drive));
  // 230 characters: moved, the database's name is 254 long, its log's 258, past NAME_MAX.
  database = QDir(drive).filePath(QString(223, 'r') + ".sqlite").toStdString();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA journal_mode = WAL; CREATE TABLE stock (item TEXT);"
                         "INSERT INTO stock VALUES ('bolts')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const QStringList before = QDir(drive).entryList(QDir::Files);
  ASSERT_EQ(before.size(), 3) << "the database, its log and the log's index";
  {
    auto writer = StartWriter();
    writer->Write(Numbered(1));
    ASSERT_TRUE(writer->WaitUntilKept(10s));
    EXPECT_EQ(LastNotice(), "record: 1 unit waits in journal");
  }
  EXPECT_EQ(QDir(drive).entryList(QDir::Files), before);
  EXPECT_EQ(Journaled(), Names(1, 1));
  sqlite3_close(other);
}

// A record a newer tool made is that tool's: left as it is, byte for byte, while the units wait
// in the journal, and the notice says why.
TEST_F(WriterTest, NewerToolsRecordIsLeftAsItIsAndUnitsWait) {
  ASSERT_TRUE(QDir().mkpath(drive));
  sqlite3* newer = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &newer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(newer, "PRAGMA user_version = 99; CREATE TABLE units (id TEXT, shift TEXT)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(newer);
  QFile file(QString::fromStdString(database));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  {
    auto writer = StartWriter();
    writer->Write(Numbered(1));
    ASSERT_TRUE(writer->WaitUntilKept(10s));
    EXPECT_EQ(LastNotice(), "record: database of a newer tool");
  }
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before) << "left byte for byte";
  EXPECT_EQ(QDir(drive).entryList(QDir::Files), QStringList{"record.sqlite"});
  EXPECT_EQ(Journaled(), Names(1, 1));
}

// A folder deleted while the tool runs (a drive cleaned, say) is made again, and the units go
// into a new database there rather than into the deleted file.
TEST_F(WriterTest, FolderDeletedWhileRunningIsMadeAgain) {
  auto writer = StartWriter();
  writer->Write(Numbered(1));
  ASSERT_TRUE(writer->WaitUntilWritten(10s));
  ASSERT_TRUE(QDir(drive).removeRecursively());
  writer->Write(Numbered(2));
  ASSERT_TRUE(writer->WaitUntilWritten(10s));
  EXPECT_EQ(Ids(), Names(2, 2));
  EXPECT_TRUE(Logged("is gone; a new one is started"));
}

// The writer in a program of its own, killed at random moments with SIGKILL, with the database
// there or away: every unit it had reported kept is in the database or the journal, at most
// the one in flight besides, and the next start writes them all, once each.
TEST_F(WriterTest, KilledAtRandomMomentsLosesAtMostTheUnitInFlight) {
  const quint32 seed = QRandomGenerator::global()->generate();
  QRandomGenerator random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int next = 1;
  std::set<std::string> kept;
  for (int round = 0; round < 12; ++round) {
    const bool away = round % 3 == 1;
    if (away) {
      BlockDatabase();
    }
    QProcess child;
    child.start(QRMX_WRITER_CHILD_PATH,
                {QString::fromStdString(database), journal, QString::number(next)});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForReadyRead(30000));
    QThread::msleep(random.bounded(20, 400));
    kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished();
    int last = next - 1;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
      if (line.startsWith("kept ")) {
        last = line.mid(5).toInt();
      }
    }
    for (int n = next; n <= last; ++n) {
      kept.insert(Numbered(n).id);
    }
    if (away) {
      UnblockDatabase();
    }
    std::set<std::string> found;
    for (const std::string& id : Ids()) {
      EXPECT_TRUE(found.insert(id).second) << id << " twice in the database";
    }
    for (const std::string& id : Journaled()) {
      found.insert(id);
    }
    for (const std::string& id : kept) {
      EXPECT_TRUE(found.contains(id)) << id << " was kept, then lost; round " << round;
    }
    if (found.contains(Numbered(last + 1).id)) {
      kept.insert(Numbered(last + 1).id);  // the unit in flight made it to the disk
    }
    for (const std::string& id : found) {
      EXPECT_TRUE(kept.contains(id)) << id << " never handed over";
    }
    next = last + 2;
  }
  auto writer = StartWriter();
  ASSERT_TRUE(writer->WaitUntilWritten(60s));
  const std::vector<std::string> ids = Ids();
  const std::set<std::string> written(ids.begin(), ids.end());
  EXPECT_EQ(written.size(), ids.size()) << "each unit once";
  for (const std::string& id : kept) {
    EXPECT_TRUE(written.contains(id)) << id;
  }
  EXPECT_GE(kept.size(), 12u) << "the child wrote too little to show anything";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
