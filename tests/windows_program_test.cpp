// The Windows program as a whole, under Wine on a virtual display, against the device
// simulator. scripts/test-windows.sh prepares the display, the Wine prefix and a station folder
// (the Windows package with a stand-in tftpd32.exe beside the program) and runs these tests.
// They drive the window as an operator does, with keystrokes and clicks on the display, and read
// what it shows through Windows' own UI Automation and from the screen's pixels.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <tuple>

#include "sim/simulator_process.h"
#include "tests/support/certificate_authority.h"
#include "tests/support/dialogue.h"
#include "tests/support/http_client.h"
#include "tests/support/layout_table.h"
#include "tests/support/postgres_cluster.h"

// Test output shows texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace {

constexpr char kCaption[] = "QR-MX770_upgrade_tavrin v1.2";
constexpr char kApplicationTitle[] = "QR-LT190N upgrade marlow v1.2";
constexpr char kGuardClass[] = "TForm_vexlo";

QString Env(const char* name) {
  return qEnvironmentVariable(name);
}

struct Output {
  int exit_code = -1;
  QString text;
};

Output RunProgram(const QString& program, const QStringList& arguments, int milliseconds = 60000,
                  const QString& directory = {}, bool show_errors = true) {
  QProcess process;
  process.setWorkingDirectory(directory);
  if (show_errors) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  } else {
    process.setStandardErrorFile(QProcess::nullDevice());
  }
  process.start(program, arguments);
  if (!process.waitForFinished(milliseconds)) {
    process.kill();
    process.waitForFinished();
    return {-1, {}};
  }
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

Output Wine(const QStringList& arguments, int milliseconds = 60000) {
  return RunProgram("wine", arguments, milliseconds);
}

// Looks at windows from outside, as another Windows program: window_probe.exe under Wine.
class Probe {
 public:
  static QString Ask(const QStringList& arguments, int milliseconds = 60000) {
    const Output output = Wine(QStringList{Env("QRMX_WINDOW_PROBE")} << arguments, milliseconds);
    return output.exit_code == 0 ? output.text.trimmed() : QString();
  }
  static quint64 Find(const QString& window_class, const QString& caption) {
    return Ask({"find", window_class, caption}).toULongLong();
  }
  static QString Handle(quint64 window) { return QString::number(window); }
};

QImage Screenshot() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
      QImage::Format_RGB32);
}

// The colour that most of the image's pixels have.
QRgb Background(const QImage& image) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ++counts[image.pixel(x, y)];
    }
  }
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

int ColourDistance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

// The most frequent colour of the pixels that are not the background.
QRgb InkColour(const QImage& image) {
  const QRgb background = Background(image);
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (ColourDistance(image.pixel(x, y), background) > 150) {
        ++counts[image.pixel(x, y)];
      }
    }
  }
  return counts.empty()
             ? background
             : std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                 return a.second < b.second;
               })->first;
}

// The number of letters to change, add or remove to turn one text into the other.
int LettersApart(const QString& a, const QString& b) {
  std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
  std::iota(row.begin(), row.end(), 0);
  for (qsizetype i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const int above = row[static_cast<std::size_t>(j)];
      row[static_cast<std::size_t>(j)] =
          std::min({above + 1, row[static_cast<std::size_t>(j) - 1] + 1,
                    diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

struct Reading {
  const char* languages = "eng";
  const char* characters = nullptr;  // the only characters the text can hold
  double scale = 3;
};

// Reads one line of text from an area of the screen with Tesseract: the text, whatever its
// colour, is set black on white and enlarged first.
QString Read(const QImage& screen, const QRect& area, const Reading& reading = {}) {
  const QImage text = screen.copy(area);
  const QRgb background = Background(text);
  QImage ink(text.width() + 8, text.height() + 8, QImage::Format_Grayscale8);
  ink.fill(255);
  for (int y = 0; y < text.height(); ++y) {
    for (int x = 0; x < text.width(); ++x) {
      const int distance = ColourDistance(text.pixel(x, y), background);
      ink.setPixelColor(x + 4, y + 4, QColor::fromHsv(0, 0, std::max(0, 255 - distance)));
    }
  }
  QTemporaryDir folder;
  const QString file = folder.filePath("text.png");
  ink.scaled(ink.size() * reading.scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .save(file);
  QStringList arguments{file, "-", "--psm", "7", "-l", reading.languages};
  if (reading.characters != nullptr) {
    arguments << "-c" << QString("tessedit_char_whitelist=%1").arg(reading.characters);
  }
  return RunProgram("tesseract", arguments, 60000, {}, false).text.simplified();
}

// Whether the process has ended, or ends within 30 s. Waiting with events handled may already
// have seen it end, and waitForFinished() is false for a process that has.
bool Finished(QProcess& process) {
  return process.state() == QProcess::NotRunning || process.waitForFinished(30000);
}

// The operator's hands: keystrokes and clicks on the virtual display.
void Type(const QString& text) {
  RunProgram("xdotool", {"type", "--delay", "40", text});
}
void Key(const QString& key) {
  RunProgram("xdotool", {"key", key});
}
void Click(const QPoint& point) {
  RunProgram("xdotool",
             {"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
  return sim::WaitHandlingEvents(
      [&] {
        if (condition()) {
          return true;
        }
        QThread::msleep(200);
        return false;
      },
      milliseconds);
}

const ControlCase& Layout(const QString& name) {
  for (const ControlCase& c : kLayoutTable) {
    if (name == c.name) {
      return c;
    }
  }
  throw std::invalid_argument(name.toStdString());
}

// A control's place in the window's client area, from the layout table.
QRect PlaceInClient(const QString& name) {
  const ControlCase& c = Layout(name);
  return QString(c.parent) == "Form_vexlo"
             ? c.geometry
             : c.geometry.translated(PlaceInClient(c.parent).topLeft());
}

// The screen once `area` of it has stopped changing: alike in two screenshots a moment apart,
// so that no read sees a frame the program is still drawing.
QImage SettledScreenshot(const QRect& area) {
  QImage previous = Screenshot();
  QImage current = previous;
  WaitFor(
      [&] {
        QThread::msleep(100);
        current = Screenshot();
        const bool settled = current.copy(area) == previous.copy(area);
        previous = current;
        return settled;
      },
      20000);
  return current;
}

// The characters of one line of text, cut apart evenly within the text's ink, are all drawn and
// all differ from each other.
bool CharactersDrawnApart(const QImage& text, int characters) {
  const QRgb background = Background(text);
  QRect ink;
  for (int y = 0; y < text.height(); ++y) {
    for (int x = 0; x < text.width(); ++x) {
      if (ColourDistance(text.pixel(x, y), background) > 150) {
        ink |= QRect(x, y, 1, 1);
      }
    }
  }
  if (ink.width() < characters * 8 || ink.height() < 8) {
    return false;
  }
  std::vector<QImage> cells;
  for (int i = 0; i < characters; ++i) {
    const int left = ink.left() + ink.width() * i / characters;
    const int right = ink.left() + ink.width() * (i + 1) / characters;
    cells.push_back(text.copy(left, ink.top(), right - left, ink.height()).scaled(16, 16));
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (std::size_t j = i + 1; j < cells.size(); ++j) {
      if (cells[i] == cells[j]) {
        return false;
      }
    }
  }
  return true;
}

// The running tool, seen from outside: its main window (found as a later start would find it)
// and what the screen shows of it.
class Station {
 public:
  Station() {
    program_.setWorkingDirectory(Env("QRMX_STATION_DIR"));
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    // The station PC's language: Simplified Chinese.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCPATH", Env("QRMX_STATION_LOCPATH"));
    environment.insert("LC_ALL", "zh_CN.UTF-8");
    environment.insert("LANG", "zh_CN.UTF-8");
    program_.setProcessEnvironment(environment);
    program_.start("wine", {QDir(Env("QRMX_STATION_DIR")).filePath("qrmx770_upgrade.exe")});
    WaitFor([this] { return (guard_ = Probe::Find(kGuardClass, kCaption)) != 0; }, 60000);
    window_ = Probe::Ask({"owner", Probe::Handle(guard_)}).toULongLong();
    const QStringList client = Probe::Ask({"rect", Probe::Handle(window_)}).split(' ');
    if (client.size() == 4) {
      client_ = QRect(client[0].toInt(), client[1].toInt(), client[2].toInt(), client[3].toInt());
    }
  }
  ~Station() {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished();
    }
  }

  bool Started() const { return window_ != 0 && client_.isValid(); }
  quint64 window() const { return window_; }
  QString Handle() const { return Probe::Handle(window_); }
  QProcess& program() { return program_; }
  const QRect& client() const { return client_; }

  // A control's place on the screen.
  QRect Place(const QString& name) const {
    return PlaceInClient(name).translated(client_.topLeft());
  }
  void ClickOn(const QString& name) { Click(Place(name).center()); }

  // What a control shows, read from the screen; `inner` leaves out its border and margins.
  QString Text(const QString& name, const Reading& reading = {}, const QMargins& inner = {}) {
    return Read(SettledScreenshot(Place(name)), Place(name) - inner, reading);
  }
  QString Field(const QString& name) {
    return Text(name, {"eng", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ:-", 3}, {3, 3, 3, 3});
  }
  QString Selected(const QString& name) {
    return Text(name, {"eng", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-", 3}, {5, 4, 22, 4});
  }
  // The status word shows one of four states, each a text in a colour: the state whose colour
  // the word has and whose text reads back with at most one letter misread.
  QString StatusWord() {
    const QRect area = Place("GroupBox4").adjusted(8, 30, -8, -8);
    const QImage screen = SettledScreenshot(area);
    const QString read = Read(screen, area, {"eng", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0.5});
    const QRgb ink = InkColour(screen.copy(area));
    const struct {
      const char* text;
      QRgb colour;
    } states[] = {{"WAITING", qRgb(0, 0, 0)},
                  {"PASS", qRgb(0, 255, 0)},
                  {"FAIL", qRgb(255, 0, 0)},
                  {"ERROR", qRgb(255, 0, 0)}};
    for (const auto& state : states) {
      if (ColourDistance(ink, state.colour) < 60 && LettersApart(read, state.text) <= 1) {
        return state.text;
      }
    }
    return "unknown: " + read;
  }
  // A locked field draws its text in grey instead of black.
  bool FieldLocked(const QString& name) {
    return ColourDistance(InkColour(SettledScreenshot(Place(name)).copy(Place(name) - QMargins(3, 3, 3, 3))),
                          qRgb(0, 0, 0)) > 150;
  }
  // Whether the port lamp is lit: the lit lamp is red, the dark one grey.
  bool LampLit() {
    const QRgb centre = SettledScreenshot(Place("ImageOff")).pixel(Place("ImageOff").center());
    return qRed(centre) > 150 && qRed(centre) - qGreen(centre) > 80;
  }
  // The status bar's panels: time, pass, fail.
  QStringList Tallies() {
    const QRect bar = Place("StatusBar1");
    const QImage screen = SettledScreenshot(bar);
    QStringList texts;
    for (const auto& [left, right] : {std::pair{0, 170}, {170, 290}, {290, 410}}) {
      texts << Read(screen, QRect(bar.left() + left + 2, bar.top() + 2, right - left - 4, 27),
                    {"eng", "timepasfl:0123456789 ", 3});
    }
    return texts;
  }

 private:
  QProcess program_;
  quint64 guard_ = 0;
  quint64 window_ = 0;
  QRect client_;
};

const QRgb kBackground = qRgb(173, 167, 254);

// The edges of a control that has a border: each lies on the table's place, with the window's
// background just outside it. Group boxes draw their top edge through the caption, lower down.
QStringList MisplacedEdges(const QImage& screen, const QRect& client, const QString& name) {
  const QRect place = PlaceInClient(name);
  const int middle_x = place.center().x(), middle_y = place.center().y();
  struct Edge {
    const char* side;
    QPoint on, outside;
  };
  std::vector<Edge> edges{
      {"left", {place.left(), middle_y}, {place.left() - 1, middle_y}},
      {"right", {place.right(), middle_y}, {place.right() + 1, middle_y}},
      {"bottom", {middle_x, place.bottom()}, {middle_x, place.bottom() + 1}},
  };
  if (!name.startsWith("GroupBox")) {
    edges.push_back({"top", {middle_x, place.top()}, {middle_x, place.top() - 1}});
  }
  QStringList misplaced;
  for (const Edge& edge : edges) {
    if (!QRect(QPoint(0, 0), client.size()).contains(edge.outside)) {
      continue;  // the window's own border lies there
    }
    const QPoint on = edge.on + client.topLeft(), outside = edge.outside + client.topLeft();
    if (screen.pixel(on) == kBackground || screen.pixel(outside) != kBackground) {
      misplaced << edge.side;
    }
  }
  return misplaced;
}

class WindowsProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator_ = std::make_unique<sim::SimulatorProcess>(
        QRMX_SIM_PATH, QStringList{"--link", "WINE12", "--scenario", "good,no-done"});
    line_database_ = std::make_unique<PostgresCluster>(kLinePort);
    UseTlsWithTheStationsCertificate();
    line_database_->Start();
    ForgetTheRecord();
    WriteRecordSettings();
    MapComPortToSimulator();
    MakeLineTables();
    StartRunningTftpServer();
    station_ = std::make_unique<Station>();
  }
  static void TearDownTestSuite() {
    station_.reset();
    simulator_.reset();
    line_database_.reset();
    authority_.reset();
  }

  // The station reaches the line's database as a station should: over TLS that checks the
  // server's certificate and host name against the line's own authority, logging in with its own
  // certificate, no password anywhere. Its certificate, key and the authority's root are where
  // libpq looks for them on Windows, in the user's %APPDATA%\postgresql.
  static void UseTlsWithTheStationsCertificate() {
    const QDir certificates(QDir(Env("QRMX_STATION_DIR")).filePath("certificates"));
    ASSERT_TRUE(certificates.mkpath("."));
    authority_ = std::make_unique<CertificateAuthority>("line CA");
    ASSERT_TRUE(authority_->made());
    ASSERT_TRUE(authority_->Sign("localhost", true, certificates.filePath("server.crt"),
                                 certificates.filePath("server.key")));
    ASSERT_TRUE(line_database_->UseTls(certificates.filePath("server.crt"),
                                       certificates.filePath("server.key"), authority_->root()));
    const Output roaming = Wine({"cmd", "/c", "echo %APPDATA%"});
    const Output unix_path = RunProgram("winepath", {"-u", roaming.text.trimmed()});
    const QDir postgresql(unix_path.text.trimmed() + "/postgresql");
    ASSERT_TRUE(postgresql.mkpath(".")) << postgresql.path().toStdString();
    for (const char* name : {"postgresql.crt", "postgresql.key", "root.crt"}) {
      QFile::remove(postgresql.filePath(name));
    }
    ASSERT_TRUE(authority_->Sign("station", false, postgresql.filePath("postgresql.crt"),
                                 postgresql.filePath("postgresql.key")));
    ASSERT_TRUE(QFile::copy(authority_->root(), postgresql.filePath("root.crt")));
    CertificateAuthority other("another CA");
    QFile::remove(certificates.filePath("another-root.crt"));
    ASSERT_TRUE(other.made() &&
                QFile::copy(other.root(), certificates.filePath("another-root.crt")));
  }

  // The station's connection string: its certificate and the root come from %APPDATA%.
  static QString StationConninfo() {
    return QString("host=localhost port=%1 dbname=postgres user=station sslmode=verify-full")
        .arg(kLinePort);
  }

  // The production record in the station folder, under a station name of its own, forwarded to
  // the line's database over TCP.
  static void WriteRecordSettings() {
    QFile settings(QDir(Env("QRMX_STATION_DIR")).filePath("qrmx770_upgrade.ini"));
    settings.open(QIODevice::WriteOnly);
    settings.write(QString("[record]\r\ndatabase=record.sqlite\r\nstation=wine-station\r\n"
                           "line=\"%1\"\r\n")
                       .arg(StationConninfo())
                       .toUtf8());
  }

  // The line's tables, made once by their owner with the Windows companion, and the
  // station's right to add units.
  static void MakeLineTables() {
    const Output init =
        Wine({QDir(Env("QRMX_STATION_DIR")).filePath("qrmx770_record.exe"), "--line",
              QString::fromStdString(line_database_->tcp_conninfo()), "init"});
    EXPECT_EQ(init.exit_code, 0) << init.text.toStdString();
    EXPECT_TRUE(line_database_->Psql("CREATE ROLE station LOGIN; " +
                                     StationGrants("station", "wine-station")));
  }

  void TearDown() override {
    if (HasFailure() && !Env("QRMX_SHOTS_DIR").isEmpty()) {
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      Screenshot().save(QDir(Env("QRMX_SHOTS_DIR")).filePath(QString(test->name()) + ".png"));
    }
  }

  // Wine finds serial devices when its server starts: COM12 is named in the registry as the
  // simulator's port, and the server is started anew.
  static void MapComPortToSimulator() {
    Wine({"reg", "add", R"(HKLM\Software\Wine\Ports)", "/v", "COM12", "/d",
          QString::fromStdString(simulator_->port()), "/f"});
    RunProgram("wineserver", {"-k"});
    RunProgram("wineserver", {"-w"});
    RunProgram("sh", {"-c", "wineserver -p >/dev/null 2>&1"});  // it outlives this call
    WaitFor([] { return RegistryPorts().contains("COM12"); }, 30000);
  }

  static QStringList RegistryPorts() {
    QStringList ports;
    static const QRegularExpression value(R"(REG_SZ\s+(\S+)\s*$)");
    const QString listing = Wine({"reg", "query", R"(HKLM\HARDWARE\DEVICEMAP\SERIALCOMM)"}).text;
    for (const QString& line : listing.split('\n')) {
      if (const QRegularExpressionMatch match = value.match(line.trimmed()); match.hasMatch()) {
        ports << match.captured(1);
      }
    }
    return ports;
  }

  // A copy of the TFTP server is running before the tool starts, as after an earlier shift.
  static void StartRunningTftpServer() {
    QFile::remove(QDir(Env("QRMX_STATION_DIR")).filePath("tftpd-events.txt"));
    QProcess::startDetached("wine", {QDir(Env("QRMX_STATION_DIR")).filePath("tftpd32.exe")},
                            Env("QRMX_STATION_DIR"));
    WaitFor([] { return Probe::Find("-", "Tftpd32 by Ostrevik") != 0; }, 30000);
  }

  static QStringList TftpEvents() {
    QFile events(QDir(Env("QRMX_STATION_DIR")).filePath("tftpd-events.txt"));
    events.open(QIODevice::ReadOnly);
    QStringList lines;
    for (const QString& line :
         QString::fromUtf8(events.readAll()).split('\n', Qt::SkipEmptyParts)) {
      lines << line.trimmed();
    }
    return lines;
  }

  // Walks the port selector with the keyboard, as an operator picks a port, and returns every
  // name it showed, from the first. Each Down shows the next name, once the window has drawn
  // it; only at the end of the list does it change nothing.
  static QStringList WalkPortList() {
    OpenPortListAtTheTop();
    QStringList seen{station_->Selected("ComboBox_COM")};
    for (int i = 0; i < 64; ++i) {
      const std::optional<QString> next = NextPort(seen.back());
      if (!next) {
        break;
      }
      seen << *next;
    }
    return seen;
  }

  static void SelectPort(const QString& port) {
    OpenPortListAtTheTop();
    for (QString shown = station_->Selected("ComboBox_COM"); shown != port;) {
      const std::optional<QString> next = NextPort(shown);
      if (!next) {
        return;
      }
      shown = *next;
    }
  }

  static void OpenPortListAtTheTop() {
    station_->ClickOn("ComboBox_COM");
    Key("Escape");  // the click opened the list; the selector keeps the focus
    Key("Home");
  }

  // Presses Down and returns the name the selector then shows, or nothing when it still shows
  // `shown`: the list's end.
  static std::optional<QString> NextPort(const QString& shown) {
    Key("Down");
    QString next;
    if (!WaitFor([&] { return (next = station_->Selected("ComboBox_COM")) != shown; }, 5000)) {
      return std::nullopt;
    }
    return next;
  }

  // Types the unit's MAC as given and its SN, each into the field that has the focus, as a
  // scanner does, and waits until each shows and the unit is armed.
  static void ScanUnit(const QString& typed_mac, const Unit& unit) {
    Type(typed_mac);  // the WAN field has the focus after the port opened or the last unit
    ASSERT_TRUE(WaitFor(
        [&] { return station_->Field("Edit_WAN") == QString::fromStdString(unit.mac); }, 10000))
        << station_->Field("Edit_WAN").toStdString();
    EXPECT_TRUE(WaitFor([] { return station_->FieldLocked("Edit_WAN"); }, 10000));
    Type(QString::fromStdString(unit.sn));  // the completed MAC moved the focus to the SN
    ASSERT_TRUE(WaitFor(
        [&] { return station_->Field("Edit_sn") == QString::fromStdString(unit.sn); }, 10000))
        << station_->Field("Edit_sn").toStdString();
    ASSERT_TRUE(WaitFor([] { return station_->FieldLocked("Edit_sn"); }, 10000))
        << "the unit was not armed";
  }

  // A whole unit, from the scan to its verdict and tallies, against the simulator.
  static void RunUnit(const QString& typed_mac, const Unit& unit, const QString& verdict,
                      const QStringList& tallies) {
    ScanUnit(typed_mac, unit);
    simulator_->PowerOn();
    const std::optional<QJsonObject> report = simulator_->NextReport(180000);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ((*report)["received"].toString().toStdString(), WholeDialogue(unit));
    EXPECT_EQ((*report)["expected"].toString(), verdict);
    EXPECT_TRUE(WaitFor([&] { return station_->StatusWord() == verdict; }, 20000))
        << station_->StatusWord().toStdString();
    EXPECT_TRUE(WaitFor([&] { return station_->Tallies().mid(1) == tallies; }, 10000))
        << station_->Tallies().join(" | ").toStdString();
    EXPECT_TRUE(WaitFor([] { return station_->Field("Edit_WAN").isEmpty(); }, 10000));
  }

  // The window answers from outside, with its caption: it is still there and not hung.
  static bool StillThere() { return Probe::Ask({"caption", station_->Handle()}) == kCaption; }

  // The station's record from an earlier run of these tests is not this run's.
  static void ForgetTheRecord() {
    const QDir station(Env("QRMX_STATION_DIR"));
    for (const QString& file : station.entryList({"record.*"})) {
      QFile::remove(station.filePath(file));
    }
  }

  static constexpr int kLinePort = 54329;
  static std::unique_ptr<CertificateAuthority> authority_;
  static std::unique_ptr<sim::SimulatorProcess> simulator_;
  static std::unique_ptr<PostgresCluster> line_database_;
  static std::unique_ptr<Station> station_;
};

std::unique_ptr<sim::SimulatorProcess> WindowsProgramTest::simulator_;
std::unique_ptr<Station> WindowsProgramTest::station_;
std::unique_ptr<PostgresCluster> WindowsProgramTest::line_database_;
std::unique_ptr<CertificateAuthority> WindowsProgramTest::authority_;

TEST_F(WindowsProgramTest, WindowOpensWithItsCaptionAndItsLayout) {
  ASSERT_TRUE(station_->Started());
  EXPECT_EQ(Probe::Ask({"caption", station_->Handle()}), kCaption);
  EXPECT_EQ(station_->client().size(), QSize(940, 687));
  const QImage screen = SettledScreenshot(station_->client());
  for (const char* name :
       {"GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4", "GroupBox5", "GroupBox6", "StatusBar1",
        "ComboBox_BIT", "ComboBox_COM", "BTN_OPENCOM", "Button_reset", "Memo_FEEDBACK",
        "Memo_ERROR", "Edit_WAN", "ComboBox_TYPE", "Edit_sn", "Memo_set"}) {
    EXPECT_EQ(MisplacedEdges(screen, station_->client(), name), QStringList()) << name;
  }
  EXPECT_EQ(station_->StatusWord(), "WAITING");
  EXPECT_FALSE(station_->LampLit());
  EXPECT_EQ(station_->Tallies(), (QStringList{"time:0:00:00", "pass: 0", "fail: 0"}));
  EXPECT_EQ(station_->Selected("ComboBox_BIT"), "115200");
}

// A glyph that no font has is drawn as the same empty box, or not at all, whatever the
// character: the captions' characters must each be drawn, each unlike the others, in the
// caption's place.
TEST_F(WindowsProgramTest, ChineseCaptionsRenderInTheirPlaces) {
  ASSERT_TRUE(station_->Started());
  const QImage screen = SettledScreenshot(station_->client());
  struct Caption {
    const char* control;
    QRect area;  // within the control, where the caption's characters stand
    int characters;
  };
  for (const Caption& caption : {
           Caption{"GroupBox1", {0, 0, 80, 17}, 3},
           Caption{"GroupBox2", {0, 0, 100, 17}, 4},
           Caption{"GroupBox3", {0, 0, 100, 17}, 4},
           Caption{"GroupBox4", {0, 0, 120, 17}, 5},
           Caption{"GroupBox6", {0, 0, 100, 17}, 4},
           Caption{"BTN_OPENCOM", {4, 4, 97, 33}, 4},
           Caption{"Button_reset", {4, 4, 72, 33}, 2},
       }) {
    const QRect area = caption.area.translated(station_->Place(caption.control).topLeft());
    EXPECT_TRUE(CharactersDrawnApart(screen.copy(area), caption.characters)) << caption.control;
  }
}

TEST_F(WindowsProgramTest, TftpServerIsClosedAndStartedHidden) {
  ASSERT_TRUE(station_->Started());
  const QStringList events = TftpEvents();  // the copy from before the tool, then the tool's
  ASSERT_EQ(events.size(), 3);
  EXPECT_TRUE(events[0].startsWith("started show="));
  EXPECT_EQ(events.mid(1), (QStringList{"close", "started show=0"}));
  const quint64 server = Probe::Find("-", "Tftpd32 by Ostrevik");
  ASSERT_NE(server, 0u);
  EXPECT_EQ(Probe::Ask({"visible", Probe::Handle(server)}), "0");
}

TEST_F(WindowsProgramTest, PortListComesFromTheRegistryInTextualOrder) {
  ASSERT_TRUE(station_->Started());
  QStringList registered = RegistryPorts();
  std::sort(registered.begin(), registered.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  ASSERT_TRUE(registered.contains("COM12"));
  EXPECT_EQ(WalkPortList(), registered);
}

TEST_F(WindowsProgramTest, UnitsGoToPassAndToFailAgainstTheSimulator) {
  ASSERT_TRUE(station_->Started());
  SelectPort("COM12");
  ASSERT_EQ(station_->Selected("ComboBox_COM"), "COM12");
  station_->ClickOn("BTN_OPENCOM");
  ASSERT_TRUE(WaitFor([] { return station_->LampLit(); }, 20000)) << "the port did not open";

  struct Case {
    QString typed_mac;
    Unit unit;
    const char* verdict;
    QStringList tallies;
  };
  const Case cases[] = {
      {"001a2b3c4d5e",
       {"00:1A:2B:3C:4D:5E", "MX77026121600000001"},
       "PASS",
       {"pass: 1", "fail: 0"}},
      {"00-1a-2b-3c-4d-5f",
       {"00:1A:2B:3C:4D:5F", "MX77026121600000002"},
       "FAIL",
       {"pass: 1", "fail: 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    RunUnit(c.typed_mac, c.unit, c.verdict, c.tallies);
  }
}

// The first copy hangs meanwhile (stopped, as a copy blocked in a reset wait or hung would be):
// the second start must not wait for it.
// The units above are in the station's record, read back by the record's companion for
// Windows.
TEST_F(WindowsProgramTest, UnitsAreInTheProductionRecord) {
  ASSERT_TRUE(station_->Started());
  const auto companion = [](const QStringList& arguments) {
    return RunProgram(
        "wine",
        QStringList{QDir(Env("QRMX_STATION_DIR")).filePath("qrmx770_record.exe")} + arguments,
        60000, Env("QRMX_STATION_DIR"));
  };
  Output csv;
  ASSERT_TRUE(WaitFor(
      [&] {
        csv = companion({"export"});
        return csv.exit_code == 0 && csv.text.count("wine-station/COM12") == 2;
      },
      30000))
      << csv.text.toStdString();
  const QStringList rows = csv.text.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 3);
  for (const auto& [row, mac, sn, verdict] :
       {std::tuple{rows[1], "00:1A:2B:3C:4D:5E", "MX77026121600000001", "PASS"},
        std::tuple{rows[2], "00:1A:2B:3C:4D:5F", "MX77026121600000002", "FAIL"}}) {
    EXPECT_TRUE(row.contains(QString(",%1,%2,").arg(mac, sn))) << row.toStdString();
    EXPECT_TRUE(row.contains(
        QString("\"setmac %1 \"\"%2\"\" 40592613 \\r\",%3,verdict,").arg(mac, sn, verdict)))
        << row.toStdString();
  }
  const Output summary = companion({"summary"});
  EXPECT_EQ(summary.exit_code, 0);
  EXPECT_TRUE(
      summary.text.contains(QRegularExpression(R"(\s2\s+1\s+1\s+0\s+0\s+0\s+50\.0%\s+50\.0%)")))
      << summary.text.toStdString();
  // The program's forwarder took them to the line's database, through libpq.dll, over TLS
  // with the station's certificate.
  Output line_export;
  EXPECT_TRUE(WaitFor(
      [&] {
        line_export =
            companion({"--line", QString::fromStdString(line_database_->tcp_conninfo()), "export"});
        return line_export.text == csv.text;
      },
      30000))
      << line_export.text.toStdString();
  // The station's state beside its units: its day's tallies, from the program's forwarder.
  EXPECT_TRUE(WaitFor(
      [&] {
        return line_database_->Psql(
            "DO $$ BEGIN IF NOT EXISTS (SELECT FROM station_states WHERE station = "
            "'wine-station' AND passed = 1 AND failed = 1 AND tool_version <> '' AND waiting = 0 "
            "AND heard_at > now() - interval '30 seconds') THEN RAISE 'not yet'; END IF; END $$");
      },
      30000));
  // The Windows companion serves the line's live page, with this station on it, as the Task
  // Scheduler starts it: serve.cmd as the package has it, its settings in live.env beside it.
  QFile settings(QDir(Env("QRMX_STATION_DIR")).filePath("live.env"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
  settings.write(("# the line of this test\r\nQRMX770_LINE=" + line_database_->tcp_conninfo() +
                  "\r\nQRMX770_LISTEN=127.0.0.1:0\r\n")
                     .c_str());
  settings.close();
  QProcess serve;
  serve.setWorkingDirectory(Env("QRMX_STATION_DIR"));
  serve.start("wine", {"cmd", "/c", QDir(Env("QRMX_STATION_DIR")).filePath("serve.cmd")});
  EXPECT_TRUE(WaitFor(
      [&] {
        serve.waitForReadyRead(100);
        return serve.canReadLine();
      },
      60000));
  const QString serving = QString::fromUtf8(serve.readLine());
  EXPECT_TRUE(serving.startsWith("serving the line's live page at http://127.0.0.1:"))
      << serving.toStdString() << serve.readAllStandardError().toStdString();
  const int port = serving.section(':', -1).section('/', 0, 0).toInt();
  std::string line;
  EXPECT_TRUE(WaitFor(
      [&] {
        line = Get(port, "/line");
        return line.find("\"station\":\"wine-station\"") != std::string::npos;
      },
      30000))
      << line;
  EXPECT_EQ(StatusOf(Get(port, "/")), 200);
  RunProgram("wine", {"taskkill", "/f", "/im", "qrmx770_record.exe"}, 30000);
  serve.kill();
  serve.waitForFinished();
  // The HTML report, its page and charting library inside the Windows companion.
  const Output report = companion({"--line", QString::fromStdString(line_database_->tcp_conninfo()),
                                   "report", "--html", "line-report.html"});
  ASSERT_EQ(report.exit_code, 0) << report.text.toStdString();
  QFile page(QDir(Env("QRMX_STATION_DIR")).filePath("line-report.html"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(page.readAll());
  EXPECT_TRUE(html.contains("echarts")) << "the charting library is in the page";
  EXPECT_TRUE(html.contains(QRegularExpression(
      R"(<td class="text">wine-station</td><td class="text">COM12</td><td>2</td><td>1</td><td>1</td>)")));
}

// A server whose certificate another authority signed is not the line's: libpq.dll refuses it.
TEST_F(WindowsProgramTest, ServerAnotherAuthorityVouchesForIsRefused) {
  QProcess companion;
  companion.setWorkingDirectory(Env("QRMX_STATION_DIR"));
  companion.start("wine",
                  {QDir(Env("QRMX_STATION_DIR")).filePath("qrmx770_record.exe"), "--line",
                   StationConninfo() + " sslrootcert=certificates/another-root.crt", "summary"});
  ASSERT_TRUE(companion.waitForFinished(60000));
  EXPECT_EQ(companion.exitCode(), 1);
  const QString said = QString::fromUtf8(companion.readAllStandardError());
  EXPECT_TRUE(said.contains("certificate verify failed")) << said.toStdString();
}

TEST_F(WindowsProgramTest, SecondStartRestoresTheFirstAndEndsWithZero) {
  ASSERT_TRUE(station_->Started());
  Probe::Ask({"minimise", station_->Handle()});
  ASSERT_TRUE(WaitFor([] { return Probe::Ask({"iconic", station_->Handle()}) == "1"; }, 10000));

  const auto first = static_cast<pid_t>(station_->program().processId());
  kill(first, SIGSTOP);
  const Output second =
      RunProgram("wine", {QDir(Env("QRMX_STATION_DIR")).filePath("qrmx770_upgrade.exe")}, 30000,
                 Env("QRMX_STATION_DIR"));
  kill(first, SIGCONT);
  EXPECT_EQ(second.exit_code, 0) << "-1: the second start waited for the hung first";
  EXPECT_TRUE(WaitFor([] { return Probe::Ask({"iconic", station_->Handle()}) == "0"; }, 10000));
  EXPECT_EQ(TftpEvents().size(), 3) << "the second start restarted the TFTP server";
  EXPECT_TRUE(WaitFor(
      [] {
        return station_->Tallies().mid(1) == QStringList{"pass: 1", "fail: 1"};
      },
      10000))
      << "the first copy's tallies changed";
}

// Answers the question "确定退出吗?" with a key once it shows; false when it never showed.
bool AnswerQuestion(const QString& key) {
  if (!WaitFor([] { return Probe::Find("-", kApplicationTitle) != 0; }, 20000)) {
    return false;
  }
  Key(key);
  return WaitFor([] { return Probe::Find("-", kApplicationTitle) == 0; }, 20000);
}

// The labels of the question's buttons, each read on its own from inside its frame (a frame's
// edges are the rows along the bottom of the question drawn over 40 pixels wide, though less
// than half of it; the focus's dotted frame lies just within and is left out too).
QStringList QuestionButtons() {
  const QStringList client =
      Probe::Ask({"rect", Probe::Handle(Probe::Find("-", kApplicationTitle))}).split(' ');
  if (client.size() != 4) {
    return {"no question"};
  }
  const QRect dialog(client[0].toInt(), client[1].toInt(), client[2].toInt(), client[3].toInt());
  const QRect row(dialog.left(), dialog.bottom() - 45, dialog.width(), 45);
  const QImage screen = SettledScreenshot(row);
  const auto edges = [&](int y) {
    std::vector<std::pair<int, int>> runs;  // first x, width
    for (int x = row.left(), start = -1; x <= row.right() + 1; ++x) {
      const bool drawn = x <= row.right() && qGray(screen.pixel(x, y)) < 230;
      if (drawn && start < 0) {
        start = x;
      } else if (!drawn && start >= 0) {
        if (x - start >= 40 && x - start < row.width() / 2) {  // not the panel's separator
          runs.emplace_back(start, x - start);
        }
        start = -1;
      }
    }
    return runs;
  };
  int top = row.top();
  while (top < row.bottom() && edges(top).empty()) {
    ++top;
  }
  int bottom = row.bottom();
  while (bottom > top && edges(bottom).empty()) {
    --bottom;
  }
  QStringList labels;
  for (const auto& [left, width] : edges(top)) {
    const QRect inside = QRect(left, top, width, bottom - top + 1).adjusted(4, 4, -4, -4);
    labels << Read(screen, inside, {"chi_sim", nullptr, 4});
  }
  return labels;
}

TEST_F(WindowsProgramTest, CloseQuestionSpeaksThePcsLanguageAndNoKeepsTheWindow) {
  ASSERT_TRUE(station_->Started());
  Probe::Ask({"close", station_->Handle()});
  ASSERT_TRUE(WaitFor([] { return Probe::Find("-", kApplicationTitle) != 0; }, 20000));
  // As the platform's own dialogs on a Chinese Windows: 是(Y) and 否(N).
  const QStringList buttons = QuestionButtons();
  ASSERT_EQ(buttons.size(), 2) << buttons.join(" | ").toStdString();
  EXPECT_TRUE(buttons[0].startsWith(QString::fromUtf8("是"))) << buttons[0].toStdString();
  EXPECT_TRUE(buttons[1].startsWith(QString::fromUtf8("否"))) << buttons[1].toStdString();
  ASSERT_TRUE(AnswerQuestion("alt+n"));
  EXPECT_EQ(station_->program().state(), QProcess::Running);
  EXPECT_TRUE(StillThere());
  EXPECT_EQ(Probe::Ask({"visible", station_->Handle()}), "1");
}

// Windows' own end-of-session messages. No refuses the log-off. Yes only agrees: when the end
// is then cancelled (another program refused it), the station works on and the next close
// asks again; when the session really ends, the program ends with 0 and the unit in progress
// is in the record as ended by the window's close.
TEST_F(WindowsProgramTest, LogOffAsksTheCloseQuestionAndOnlyItsEndCloses) {
  ASSERT_TRUE(station_->Started());
  const auto log_off = [](const char* key, const QStringList& how) {
    QProcess probe;
    probe.start("wine",
                QStringList{Env("QRMX_WINDOW_PROBE"), "end-session", station_->Handle()} + how);
    const bool answered = AnswerQuestion(key);
    Finished(probe);
    return answered ? QString::fromUtf8(probe.readAllStandardOutput()).trimmed()
                    : QString("unanswered");
  };
  EXPECT_EQ(log_off("alt+n", {}), "no");
  EXPECT_EQ(log_off("Return", {"cancelled"}), "yes");
  EXPECT_TRUE(StillThere());
  EXPECT_TRUE(station_->LampLit()) << "the port was closed by an end that did not come";
  RunUnit("001a2b3c4d60", {"00:1A:2B:3C:4D:60", "MX77026121600000003"}, "PASS",
          {"pass: 2", "fail: 1"});
  Probe::Ask({"close", station_->Handle()});
  EXPECT_TRUE(AnswerQuestion("alt+n")) << "the next close did not ask";
  EXPECT_TRUE(StillThere());

  const Unit last{"00:1A:2B:3C:4D:61", "MX77026121600000004"};
  ScanUnit("001a2b3c4d61", last);
  simulator_->PowerOn();
  static const QRegularExpression started(R"(^time:0:00:0[1-9]$)");
  ASSERT_TRUE(WaitFor([] { return started.match(station_->Tallies()[0]).hasMatch(); }, 60000))
      << "the unit did not start: " << station_->Tallies()[0].toStdString();
  EXPECT_EQ(log_off("Return", {}), "yes");
  ASSERT_TRUE(Finished(station_->program()));
  EXPECT_EQ(station_->program().exitCode(), 0);
  const Output csv = RunProgram(
      "wine", {QDir(Env("QRMX_STATION_DIR")).filePath("qrmx770_record.exe"), "find", last.mac.c_str()},
      60000, Env("QRMX_STATION_DIR"));
  EXPECT_TRUE(csv.text.contains(QRegularExpression(R"(\s+none\s+window closed\s+)")))
      << csv.text.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
