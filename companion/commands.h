#pragma once

#include <QStringList>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alerts/attention.h"
#include "live/line_server.h"
#include "reports/unit_source.h"

namespace companion {

// The program's exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;  // nothing found, or the database failed
inline constexpr int kWrongCall = 2;

// What a call of the program asks for, read from its command line and checked against its
// command's row.
struct Call {
  std::string database;            // the station's record, or
  std::string line;                // the line's database
  std::vector<std::string> words;  // what follows the command's name
  reports::UnitFilter filter;
  bool by_station = false;
  std::string html;                               // where the report goes
  live::ListenAddress listen{"127.0.0.1", 8770};  // where the live page is served
  std::string access_key_file;
  std::string alert_webhook_file;
  std::string state_dir;           // where serve keeps its alerts
  std::vector<std::string> names;  // that the live page is reached by
  alerts::AttentionLimits limits;
  // The line's owner's: a station's login role, where the files its PC needs go and how it logs
  // in (a password of its own, the line's authority and its key for a certificate), the line's
  // server as the PC reaches it, and the line's time zone.
  std::string role;
  std::string files;
  bool password = false;
  std::string authority;
  std::string authority_key;
  std::string host;
  std::string time_zone;
  std::string station;  // at a station: its name, where the settings' is not the one
};

// The options a command may take besides --database and --line, one bit each (--from and --to
// share one); commands.cpp says how each is written and read.
enum Option : unsigned {
  kHtml = 1u << 0,
  kDays = 1u << 1,
  kVerdict = 1u << 2,
  kBy = 1u << 3,
  kListen = 1u << 4,
  kAccessKeyFile = 1u << 5,
  kName = 1u << 6,
  kAlertWebhookFile = 1u << 7,
  kFirstPassBelow = 1u << 8,
  kStateDir = 1u << 9,
  kRole = 1u << 10,
  kFiles = 1u << 11,  // with --password, --ca-cert, --ca-key and --host, which need it
  kTimeZone = 1u << 12,
  kStation = 1u << 13,
};

// Which database a command reads.
enum class Reads { kEither, kLine, kStation };

// One command of the program: a row of the table in commands.cpp.
struct Command {
  const char* name;
  const char* words;  // the words that follow the name, as the usage calls them ("OLD NEW");
                      // nullptr for none
  unsigned options;   // the options it takes,
  unsigned needs;     // and those of them it cannot do without
  Reads reads;
  const char* does;  // what it does with the one database it reads ("makes the line's tables")
  const char* help;  // the usage's line, wrapped there
  int (*run)(const Call& call);  // the exit status
  // What is wrong with the words after its name (a station's name that cannot be one); empty
  // when nothing, or when it has no such check.
  std::string (*words_problem)(const Call& call) = nullptr;
  // Whether the options it is not given come from the environment (QRMX770_LINE, ...), as a
  // service's settings file gives them (commands.cpp names each option's variable).
  bool from_environment = false;
};

// Every command, in the order the usage lists them.
std::span<const Command> Commands();
// The usage, made from the commands.
std::string Usage();
// Reads the program's command line (its own name first) into `call` and finds its command:
// empty, or what is wrong with the call.
std::string Parse(const QStringList& arguments, const Command*& command, Call& call);

// Says on the standard error what failed; kFailed.
int Failed(const std::string& error);
// A file the program holds (its report page, its live page, the charting library); empty when
// this build lacks it.
std::string ProgramFile(const QString& path);

// The commands, by family: the reports over a station's record or the line's database
// (report_commands.cpp), the line's live page (serve_command.cpp), and the line's owner's
// (owner_commands.cpp).
int Export(const Call& call);
int Summary(const Call& call);
int Find(const Call& call);
int Duplicates(const Call& call);
int Transcript(const Call& call);
int Refused(const Call& call);
int Report(const Call& call);
int Serve(const Call& call);
int Init(const Call& call);
int SetTimeZone(const Call& call);
int AddStation(const Call& call);
int AddReader(const Call& call);
int RemoveStation(const Call& call);
int RenameStation(const Call& call);
int CloseSchema(const Call& call);
int KeepStateChanges(const Call& call);
int Stations(const Call& call);
int Check(const Call& call);
int LetIn(const Call& call);
int Dismiss(const Call& call);

// The station's record the call names: --database, or the one the settings beside the program
// name, with the station's name they give; nothing when the settings hold a problem, which is
// said on the standard error.
struct StationSettings {
  std::string database;
  std::string station;
};
std::optional<StationSettings> StationOf(const Call& call);

}  // namespace companion
