#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quoting {

// How a text that came from outside (a station, a device, the line's database, a client) is
// written where a person or a program reads it: as a word of a command a person may paste into
// a shell, as a text on a terminal, as a name on the page and in the alerts. Every function takes
// any bytes and never fails.

// A word of a command for a POSIX shell (sh, dash, bash): as it is where it holds only
// characters that no shell reads as anything but themselves (and does not start with =),
// otherwise in single quotes, inside
// which a shell reads nothing but the closing quote (a quote of the word is written '"'"', so
// that no backslash is needed). An empty word is ''. NUL bytes, which no shell can pass, are
// left out.
std::string ShellWord(std::string_view word);
// The same, for a command shown to a person (on a terminal, the page, in an alert): Visible, so
// that the command shows what it holds (and, where it holds what a terminal acts on, names a
// word no owner's command would make); otherwise ShellWord's word, to be pasted as it is.
std::string ShownShellWord(std::string_view word);

// A word of a command typed into Windows' cmd: quoted as a program's command line is split
// (double quotes, a quote of the word and the backslashes before it escaped with backslashes),
// then every character cmd acts on (( ) % ! ^ " < > & |) escaped with ^, so that cmd neither
// expands nor splits anything and the program gets the word. cmd cannot carry a line break: the
// control characters of a word are written as ForTerminal writes them.
std::string CmdWord(std::string_view word);

// A word for the shell of the machine this program runs on: cmd on Windows, a POSIX shell
// elsewhere. (The line's owner's commands are for a POSIX shell wherever they are shown.)
std::string LocalShellWord(std::string_view word);

// A text as a terminal may show it: every character that could move, colour, retitle or link on
// a terminal, or make text read in another order, written as an escape that shows what it was,
// as ls and git quote names: \n, \r, \t, other controls (C0, DEL, C1) as \xNN or \u0085, the
// bidirectional controls and marks, zero-width characters and the line and paragraph separators
// as \u202e, a byte that is not UTF-8 as \xNN, and the backslash itself as \\, so that the
// escapes cannot be forged. Everything else is kept as it is.
std::string ForTerminal(std::string_view text);

// A text as a terminal may show it where its escapes need not be told from the text (our own
// messages, which quote the server's and the record's words, a command to be pasted): each
// character no reader should meet raw (Unseen, and bytes that are not UTF-8) written as
// ForTerminal writes it, line breaks included; the rest, backslashes too, as it is.
std::string Visible(std::string_view text);

// A text as a chat may show it (a chat's webhook takes plain text and makes its own markup of
// it): nothing in it is markup (<, > and & escaped, no link made of brackets), nobody is
// mentioned (an @ is followed by a zero-width space), no address is a link (its "://" written
// "[:]//", a dot of a host's name "[.]": evil[.]example, but 2020.04 as it is), nothing makes a
// line of its own (line breaks, the line and paragraph separators and other control characters are
// spaces), nothing turns the text around or hides in it (bidi controls and zero-width characters
// written as ForTerminal writes them), a byte that is not UTF-8 is U+FFFD, and it is cut to `most`
// characters ("…" where it was cut).
std::string ForChat(std::string_view text, std::size_t most);

// Whether a character is one no reader should meet raw: a control character (C0, DEL, C1), a
// bidirectional control or mark, a zero-width or otherwise invisible character (the soft
// hyphen, fillers, variation selectors, tags), the byte order mark, or the line or paragraph
// separator.
bool Unseen(char32_t character);

// One character of UTF-8 text at `at`: its code point and how many bytes it takes, or `valid`
// false (and one byte) where the bytes there are not UTF-8 (overlong, a surrogate, past
// U+10FFFF, cut short).
struct Character {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};
Character CharacterAt(std::string_view text, std::size_t at);

// Whether a station's or a role's name reads as what it is: printable ASCII, neither a space nor
// a backslash. Such a name cannot pass for another; the owner's commands make no other.
bool IsPlainName(std::string_view name);
// A name as the page, the alerts and the terminal show it: a plain name as it is; in any other,
// each character outside that set as an escape (\u0455, \u0020, \xff for a byte that is not
// UTF-8, \\ for the backslash), so that a look-alike shows as what it is.
std::string ShownName(std::string_view name);

}  // namespace quoting
