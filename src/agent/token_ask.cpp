/*
 * Finds out who owns the console and runs AppleScript dialogs in that person's session.
 * systemDialogs picks the working pair or the refusing pair; the working ones both go through
 * asConsoleUser, which asks consoleUser for the owner each time, builds one nested command and
 * turns its outcome into text or an error. The owner is not remembered between dialogs, so a
 * change of user is noticed at the next one.
 */
#include "agent/token_ask.h"

#include <unistd.h>

#include <charconv>

#include "base/strings.h"

namespace halvorix::agent {

// The file is opened once; its size is read from the open file and at most that much, never
// above 4,096 bytes, is read from it.
const std::string_view kChooseFileScript = R"(on run argv
	set startFolder to path to downloads folder
	if (count of argv) > 0 then
		try
			set startFolder to (POSIX file (item 1 of argv)) as alias
		end try
	end if
	activate
	set chosen to choose file with prompt "Halvorix Agent: choose your enrolment token file (for example token.txt). You make the token in Halvorix under Admin > Device agents." default location startFolder
	set fileRef to open for access chosen
	try
		set byteCount to get eof fileRef
		if byteCount > 4096 then
			close access fileRef
			return "too big"
		end if
		if byteCount is 0 then
			close access fileRef
			return ""
		end if
		try
			set content to read fileRef from 1 to byteCount as «class utf8»
		on error
			set content to read fileRef from 1 to byteCount
		end try
		close access fileRef
		return content
	on error errorText number errorNumber
		try
			close access fileRef
		end try
		error errorText number errorNumber
	end try
end run)";

// The script returns the title of the pressed button, and tokenFileRefusedMac compares it with the
// same words, so both places must change together.
const std::string_view kRefusedScript = R"(on run argv
	activate
	set answer to display dialog (item 1 of argv) with title "Halvorix Agent" with icon caution buttons {"Skip", "Choose Another File"} default button "Choose Another File"
	return button returned of answer
end run)";

const Error& ErrNoTokenFileChosen() {
  static const Error err = Error::Sentinel("no token file chosen");
  return err;
}

ConsoleUser consoleUser(const ConsoleTools& tools) {
  // The limit starts from a background context, so cancelling the dialog's own context does not
  // cut this query short.
  auto [ctx, cancel] = WithTimeout(Context::Background(), tools.statLimit);
  ScopedCancel release(cancel);
  const ProcessOutcome outcome = tools.run(ctx, tools.stat, {"-f%Su %u", tools.console}, RunOptions{});
  if (outcome.error) return {};
  const std::vector<std::string> words = Fields(outcome.out);
  // Output such as "ana 501" gives a name and a number; anything but exactly two words counts as
  // nobody.
  if (words.size() != 2 || words[0] == "root" || words[0] == "loginwindow") return {};
  const std::string& id = words[1];
  std::int64_t uid = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), uid);
  // The number must be used up to its last character: 501x stops early and is refused, as are 0
  // and negative ids.
  if (ec != std::errc() || end != id.data() + id.size() || uid <= 0) return {};
  return {words[0], uid};
}

Result<std::string> asConsoleUser(const Context& ctx, const ConsoleTools& tools, std::string_view script,
                                  const std::vector<std::string>& args) {
  const ConsoleUser user = consoleUser(tools);
  if (user.name.empty()) return Fail(Error::New("nobody is signed in"));
  // ConsoleTools leaves lookupUser unset by default, and an unset one refuses everybody;
  // systemDialogs fills it in.
  if (!tools.lookupUser || !tools.lookupUser(user.name)) {
    return Fail(errors::Errorf("user: unknown user {}", user.name));
  }
  // launchctl asuser enters the session of the user id but does not itself switch the user, which
  // sudo -u does by name. Words after the script reach its run handler as argv.
  std::vector<std::string> command = {"asuser",        std::to_string(user.uid), tools.sudo, "-u", user.name,
                                      tools.osascript, "-e",                     std::string(script)};
  command.insert(command.end(), args.begin(), args.end());
  RunOptions options;
  options.termGrace = tools.termGrace;
  const ProcessOutcome outcome = tools.run(ctx, tools.launchctl, command, options);
  if (!outcome.error) return outcome.out;
  // -128 is AppleScript's number for a cancelled dialog. It is looked at before the context, so a
  // cancel is reported as such even if time has run out meanwhile.
  if (outcome.started && Contains(outcome.err, "-128")) return Fail(ErrNoTokenFileChosen());
  const Error ended = ctx.Err();
  if (!ended) return Fail(outcome.error);
  // The limit itself comes from the caller's ctx; the ten minutes are just words here and have to
  // match it.
  if (errors::Is(ended, ErrDeadlineExceeded())) return Fail(Error::New("no answer in 10 minutes"));
  return Fail(ended);
}

std::optional<std::string> dialogFolder(const std::string& near) {
  if (near.empty()) return std::nullopt;
  const std::size_t slash = near.rfind('/');
  // /Users/ana/token.txt gives /Users/ana. A slash at index 0 is not cut, since that would leave
  // an empty folder, and text without a slash stays whole for the next check to refuse.
  const std::string folder = slash != std::string::npos && slash != 0 ? near.substr(0, slash) : near;
  // A relative path would be read from the dialog's own working folder, and a word beginning
  // with "-" could be taken for an option: only absolute paths are passed on.
  if (!folder.starts_with('/')) return std::nullopt;
  return folder;
}

Result<std::string> chooseTokenFileMac(const Context& ctx, const ConsoleTools& tools, const std::string& near) {
  std::vector<std::string> args;
  if (auto folder = dialogFolder(near)) args.push_back(*folder);
  return asConsoleUser(ctx, tools, kChooseFileScript, args);
}

bool tokenFileRefusedMac(const Context& ctx, const ConsoleTools& tools, const std::string& message) {
  auto answer = asConsoleUser(ctx, tools, kRefusedScript, {message});
  // osascript ends its output with a line feed, hence the trim. A failure, be it a cancel or a
  // timeout, counts as no.
  return answer && TrimSpace(*answer) == "Choose Another File";
}

Dialogs macDialogs(ConsoleTools tools) {
  Dialogs dialogs;
  // Both functions hold their own copy of tools, so they stay usable after the argument is gone.
  dialogs.chooseTokenFile = [tools](const Context& ctx, const std::string& near) {
    return chooseTokenFileMac(ctx, tools, near);
  };
  dialogs.tokenFileRefused = [tools](const Context& ctx, const std::string& message) {
    return tokenFileRefusedMac(ctx, tools, message);
  };
  return dialogs;
}

Dialogs otherDialogs() {
  Dialogs dialogs;
  dialogs.chooseTokenFile = [](const Context&, const std::string&) -> Result<std::string> {
    return Fail(Error::New("choosing a token file is only offered on macOS"));
  };
  dialogs.tokenFileRefused = [](const Context&, const std::string&) { return false; };
  return dialogs;
}

Dialogs systemDialogs(const Env& env) {
  ConsoleTools tools;
  // Decided at run time by whether osascript can be executed, not by the platform the program was
  // built for.
  if (::access(tools.osascript.c_str(), X_OK) != 0) return otherDialogs();
  tools.lookupUser = env.lookupUser;
  return macDialogs(std::move(tools));
}

}  // namespace halvorix::agent
