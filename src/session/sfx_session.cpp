// The session after start-up, in its console form: the destination from the
// command line (-d) or asked for on the console, the destination created and
// made the current folder, then the extraction of the attached archive.
//
// Silent mode (-s) asks nothing: without -d it extracts into the current
// folder. The start window's full flow (the script, the license, the closing
// message) builds on this.
#include "archive/ask_password.h"
#include "archive/extract_options.h"
#include "platform/error_reporter.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "session/command_line.h"
#include "session/console_folder.h"
#include "session/extract_all.h"
#include "session/sfx_main.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/user_interface.h"

namespace {

constexpr int MessageErrorCaption = 126;
constexpr int MessageFolderNotAccessible = 130;

// Creates the destination's missing folders and enters it. A failure is
// shown as the start window shows it and raises exit code 1.
bool EnterDestination(UserInterface* ui, char* destination) {
  SlashToBackslash(destination, destination, PathBufferChars);
  CreatePath(destination, nullptr, false);
  if (EnterCurrentFolder(destination)) return true;
  errorReporter.RaiseExitCode(ExitWarning);
  char text[PathBufferChars + MessageBufferBytes + 8];
  FormatString(text, "\"%s\"\n%s", destination, LoadMessage(MessageFolderNotAccessible));
  if (ui != nullptr) ui->ShowErrorBox(text, LoadMessage(MessageErrorCaption));
  ++runStatus.loggedErrors;
  return false;
}

}  // namespace

void RunSession(const SfxStartup& startup) {
  CommandLineSwitches session;
  if (startup.commandLine != nullptr) ParseCommandLineSwitches(startup.commandLine, session);
  UserInterface* ui = CurrentUserInterface();
  if (ui != nullptr) ui->SetSilentMode(session.silentMode);

  char destination[PathBufferChars] = {};
  if (session.destination[0] != 0) {
    StrCopyBounded(destination, session.destination, sizeof(destination));
  } else if (session.silentMode == 0 && ui != nullptr) {
    // Enter (or no input at all) keeps the current folder.
    if (!ui->ChooseFolder("Destination folder (Enter keeps the current folder)", destination,
                          sizeof(destination)))
      destination[0] = 0;
  }
  // -p puts the password in force for every question of the run.
  if (session.password[0] != 0) SetSessionPassword(session.password);
  WipeBytes(session.password, sizeof(session.password));
  if (destination[0] != 0 && !EnterDestination(ui, destination)) return;
  ExtractAll(startup.moduleFileName);
}
