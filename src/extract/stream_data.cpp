// BuildStreamTarget, WriteStream and ExtractStream: see stream_data.h.
#include "extract/stream_data.h"

#include "extract/security_os.h"
#include "platform/dir_scanner.h"
#include "platform/error_reporter.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace {

// The type suffix of a named data stream, compared without regard to case.
constexpr char StreamTypeSuffix[] = ":$DATA";
constexpr size_t StreamTypeSuffixUnits = sizeof(StreamTypeSuffix) - 1;

WideChar AsciiUpper(WideChar ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<WideChar>(ch - ('a' - 'A')) : ch;
}

void DropStreamType(WideChar* streamName) {
  const size_t length = WcsLen(streamName);
  if (length < StreamTypeSuffixUnits) return;
  WideChar* tail = streamName + length - StreamTypeSuffixUnits;
  for (size_t i = 0; i < StreamTypeSuffixUnits; ++i) {
    if (AsciiUpper(tail[i]) != static_cast<WideChar>(StreamTypeSuffix[i])) return;
  }
  *tail = 0;
}

// A cleaned stream name that still could name something other than one
// named stream of the file.
bool IsSafeStreamName(const WideChar* streamName) {
  if (streamName[0] == 0) return false;
  for (const WideChar* p = streamName; *p != 0; ++p) {
    if (*p < 32 || IsPathDiv(*p) || IsDriveDiv(*p)) return false;
  }
  return true;
}

}  // namespace

bool BuildStreamTarget(const char* name, const WideChar* wideName, const uint8_t* extra,
                       size_t extraBytes, WideChar target[StreamTargetUnits]) {
  // T: the file's name; a lone letter is prefixed with ".\".
  WideChar file[StreamTargetUnits];
  if (wideName != nullptr && wideName[0] != 0) {
    WcsCopyBounded(file, wideName, StreamTargetUnits);
  } else if (!CharToWide(name != nullptr ? name : "", file, StreamTargetUnits)) {
    file[0] = 0;
  }
  if (file[0] == 0) return false;
  target[0] = 0;
  if (file[1] == 0) WcsCat(target, u".\\");
  WcsCat(target, file);

  // S: the stored name up to its first zero unit. Only StreamTargetUnits
  // units can matter: a longer name is refused by the length check anyway.
  WideChar stream[StreamTargetUnits + 1];
  const size_t storedUnits = extraBytes / 2 < StreamTargetUnits ? extraBytes / 2 : StreamTargetUnits;
  RawToWide(extra, stream, storedUnits);
  stream[storedUnits] = 0;
  const size_t targetLength = WcsLen(target);
  if (!(targetLength + WcsLen(stream) < StreamTargetUnits)) return false;
  if (!(stream[0] == ':')) return false;

  WideChar* body = stream + 1;
  DropStreamType(body);
  const WideChar* cleaned = ConvertToSafePath(body, nullptr);
  MemMove(body, cleaned, (WcsLen(cleaned) + 1) * sizeof(WideChar));
  if (!IsSafeStreamName(body)) return false;
  WcsCat(target, stream);
  return true;
}

void WriteStream(ArchiveFile& archive, const WideChar* target, const char* name,
                 const WideChar* wideName) {
  FindData found;
  const bool baseFound = FindOne(name, wideName, &found);
  if (baseFound && (found.attributes & AttrReadOnly)) {
    SetFileAttr(name, wideName, found.attributes & ~AttrReadOnly);
  }

  char narrowTarget[PathBufferChars];
  if (!WideToChar(target, narrowTarget, sizeof(narrowTarget))) narrowTarget[0] = 0;
  {
    FileHandle stream;
    if (stream.CreateOrReport(narrowTarget, target)) {
      // A target longer than the file object can remember must never be
      // deleted by its cut name, which could be another file's; it is
      // deleted here by its whole name instead.
      const bool namesKept = WcsLen(target) < WideBufferChars;
      stream.allowDelete = namesKept;
      if (archive.ReadServiceData(nullptr, &stream)) {
        stream.Close();
      } else if (!namesKept) {
        stream.Close();
        DelFile(narrowTarget, target);
      }
      // Otherwise the destructor deletes the half-written stream.
    }
  }

  if (!baseFound) return;
  FileHandle base;
  if (base.Open(name, wideName, true, true)) {
    // The raw times as found, so nothing is lost to a conversion.
    OsSetFileTimes(base.handle, &found.fileTimes[0], &found.fileTimes[1], &found.fileTimes[2]);
    base.Close();
  }
  SetFileAttr(name, wideName, found.attributes);
}

void ExtractStream(ArchiveFile& archive, const char* name, const WideChar* wideName) {
  if (WinNtVersion() == 0 || !OsHasNamedStreams()) return;
  WideChar target[StreamTargetUnits];
  const uint8_t* extra = archive.serviceHeader.extraData.data;
  const size_t extraBytes = static_cast<size_t>(archive.serviceHeader.extraData.size);
  if (!BuildStreamTarget(name, wideName, extra, extraBytes, target)) {
    errorReporter.RaiseExitCode(ExitCrcError);
    return;
  }
  WriteStream(archive, target, name, wideName);
}
