// The process entry. See sfx_main.h.
#include "session/sfx_main.h"

#include <cstring>

#include "platform/error_reporter.h"
#include "platform/interruption.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "session/published_command_line.h"
#include "ui/info_log.h"
#include "ui/run_log.h"

namespace {

char commandLine[CommandLineBytes];
char publishedCommandLine[CommandLineBytes];

}  // namespace

void StartProcess(int argc, char** argv, SfxStartup& startup) {
  RestrictDllSearch();
  InitLeadBytes();

  if (CommandLineIsWordVector) {
    // The words are parsed as the system handed them over; joining and
    // splitting them again would read quotes inside a word as quoting.
    if (argc > 0 && argv != nullptr) {
      PublishWordVector(argc, argv, publishedCommandLine, sizeof(publishedCommandLine));
      SetEnvironmentValue("sfxcmd", publishedCommandLine);
      startup.wordCount = argc;
      startup.words = argv;
    }
  } else if (GetCommandLineText(argc, argv, commandLine, sizeof(commandLine)) &&
             commandLine[0] != 0) {
    std::memcpy(publishedCommandLine, commandLine, sizeof(commandLine));
    MaskPasswordSwitches(publishedCommandLine);
    SetEnvironmentValue("sfxcmd", publishedCommandLine);
    startup.commandLine = commandLine;
  }

  startup.publishedCommandLine = publishedCommandLine;
  GetModulePath(startup.moduleFileName, sizeof(startup.moduleFileName));
  SetEnvironmentValue("sfxname", startup.moduleFileName);
}

int SfxMain(int argc, char** argv, void (*listArchive)(const char*),
            void (*checkArchive)(const char*)) {
  SfxStartup startup;
  startup.listArchive = listArchive;
  startup.checkArchive = checkArchive;
  StartProcess(argc, argv, startup);
  RunSession(startup);
  // An interrupted run ends as cancelled, whatever else it met.
  int code = errorReporter.ExitCodeValue();
  if (InterruptRequested()) {
    TakeInterruption();
    code = ExitUserBreak;
  }
  EndRunLog(code);
  return code;
}
