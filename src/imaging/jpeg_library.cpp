#include "imaging/jpeg_library.h"

#include <jerror.h>

#include <string>

#include "imaging/read_error.h"
#include "platform/error.h"

namespace zumbrela::jpeg {
namespace {

ErrorManager& ManagerOf(j_common_ptr object) noexcept {
    return *reinterpret_cast<ErrorManager*>(object->err);
}

[[noreturn]] void OnError(j_common_ptr object) {
    ErrorManager& manager = ManagerOf(object);
    manager.fault = Fault::kLibrary;
    std::longjmp(manager.jump, 1);
}

void OnMessage(j_common_ptr, int) {}
void OnOutput(j_common_ptr) {}

// A progressive stream can hold any number of scans, and every scan makes the decoder walk
// the whole coefficient buffer again: thousands of tiny scans keep it busy for minutes.
void OnProgress(j_common_ptr object) {
    if (!object->is_decompressor) return;
    ErrorManager& manager = ManagerOf(object);
    if (reinterpret_cast<j_decompress_ptr>(object)->input_scan_number > manager.max_scans) {
        manager.fault = Fault::kTooManyScans;
        std::longjmp(manager.jump, 1);
    }
}

std::string TooManyScans(const ErrorManager& manager) {
    return "JPEG: too many scans (more than " + std::to_string(manager.max_scans) + ")";
}

std::string LibraryFault(const ErrorManager& manager) {
    return "JPEG error #" + std::to_string(manager.pub.msg_code);
}

// libjpeg's own sentence for its fault, its parameters filled in; format_message reads only the
// error manager of the object it is handed.
std::string LibraryText(const ErrorManager& manager) {
    jpeg_common_struct object{};
    object.err = const_cast<jpeg_error_mgr*>(&manager.pub);
    char text[JMSG_LENGTH_MAX] = {};
    manager.pub.format_message(&object, text);
    return text;
}

void ThrowIfOutOfMemory(const ErrorManager& manager) {
    // Without a backing store libjpeg can only fail to realize its large arrays when they
    // exceed max_memory_to_use, which we set from the memory budget.
    const int code = manager.pub.msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) throw OutOfMemoryError();
}

}  // namespace

void InitErrorManager(ErrorManager& manager, int max_scans) noexcept {
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = OnError;
    manager.pub.emit_message = OnMessage;
    manager.pub.output_message = OnOutput;
    manager.progress = {};
    manager.progress.progress_monitor = OnProgress;
    manager.fault = Fault::kNone;
    manager.max_scans = max_scans;
}

void ThrowFault(const ErrorManager& manager) {
    if (manager.fault == Fault::kTooManyScans) throw Error(TooManyScans(manager));
    ThrowIfOutOfMemory(manager);
    throw Error(LibraryFault(manager));
}

void ThrowReadFault(const ErrorManager& manager) {
    if (manager.fault == Fault::kTooManyScans)
        throw ReadError(ReadCheck::kJpegTooManyScans, TooManyScans(manager));
    ThrowIfOutOfMemory(manager);
    throw ReadError(ReadCheck::kJpegLibrary, LibraryFault(manager), manager.pub.msg_code,
                    LibraryText(manager));
}

}  // namespace zumbrela::jpeg
