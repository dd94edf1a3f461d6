// Event types of the archive component. A handler is a std::function member of the component; assigned means
// non-empty. Reference parameters carry the handler's answer back to the engine. Names handed to handlers use
// "/" as separator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/ZFProcessOperation.h"
#include "base/Bytes.h"
#include "base/SecureBytes.h"

namespace pandrel {

class TZFBaseArchiver;

enum class TZFProgressPhase : std::uint8_t { ppStart = 0, ppProcess = 1, ppEnd = 2 };
// The answer to a failure on one item: repeat it, skip it, or stop the whole operation.
enum class TZFAction : std::uint8_t { fxaRetry = 0, fxaIgnore = 1, fxaAbort = 2 };

using TNotifyEvent = std::function<void(TZFBaseArchiver* Sender)>;
using TZFProgressEvent = std::function<void(TZFBaseArchiver* Sender, double Progress, TZFProcessOperation Operation,
                                            TZFProgressPhase ProgressPhase, bool& Cancel)>;
using TZFFileProgressEvent =
    std::function<void(TZFBaseArchiver* Sender, const std::string& FileName, double Progress,
                       TZFProcessOperation Operation, TZFProgressPhase ProgressPhase, bool& Cancel)>;
using TZFCopyTempFileProgressEvent =
    std::function<void(TZFBaseArchiver* Sender, double Progress, TZFProgressPhase ProgressPhase, bool& Cancel)>;
using TZFConfirmOverwriteEvent = std::function<void(TZFBaseArchiver* Sender, const std::string& SourceFileName,
                                                    std::string& DestFileName, bool& Confirm)>;
using TZFConfirmProcessFileEvent = std::function<void(TZFBaseArchiver* Sender, const std::string& FileName,
                                                      TZFProcessOperation Operation, bool& Confirm)>;
// NewPassword is bytes in the ANSI code page (Windows-1252), as the entry's encryption uses them.
using TZFOnPasswordEvent = std::function<void(TZFBaseArchiver* Sender, const std::string& FileName,
                                              TSecureString& NewPassword, bool& SkipFile)>;
using TZFProcessFileFailureEvent =
    std::function<void(TZFBaseArchiver* Sender, const std::string& FileName, TZFProcessOperation Operation,
                       std::int32_t NativeError, std::int32_t ErrorCode, const std::string& ErrorMessage,
                       TZFAction& Action)>;
// Volume numbers given to the volume events count from 1.
using TZFOnRequestBlankVolumeEvent = std::function<void(TZFBaseArchiver* Sender, std::int32_t VolumeNumber,
                                                        std::string& VolumeFileName, bool& Cancel)>;
using TZFOnRequestMiddleVolumeEvent = TZFOnRequestBlankVolumeEvent;
using TZFOnRequestFirstVolumeEvent =
    std::function<void(TZFBaseArchiver* Sender, std::string& VolumeFileName, bool& Cancel)>;
using TZFOnRequestLastVolumeEvent = TZFOnRequestFirstVolumeEvent;
using TZFOnDiskFullEvent = std::function<void(TZFBaseArchiver* Sender, std::int32_t VolumeNumber,
                                              const std::string& VolumeFileName, bool& Cancel)>;
using TZFProcessVolumeFailureEvent =
    std::function<void(TZFBaseArchiver* Sender, TZFProcessOperation Operation, std::int32_t VolumeNumber,
                       const std::string& VolumeFileName, bool& Cancel)>;
using TZFOnStoreFileEvent = std::function<void(TZFBaseArchiver* Sender, std::string& FileName, std::int32_t& FileAttr,
                                               TRawByteString& Comment, const std::string& OriginalFileName)>;
using TZFOnExtractFileEvent = std::function<void(TZFBaseArchiver* Sender, std::string& FileName,
                                                 std::uint32_t& FileAttr, const TRawByteString& Comment)>;

}  // namespace pandrel
