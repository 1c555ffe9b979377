#include "imaging/jpeg_library.h"

#include <jerror.h>

#include <cstdlib>
#include <string>

#include "imaging/read_error.h"
#include "platform/error.h"

namespace zumbrela::jpeg {
namespace {

// libjpeg-turbo reads these once, at its first call, and then leaves its SIMD code for its
// plain C code, whose float DCT and quantiser round some values otherwise: the same picture
// would decode and encode to other bytes. The program's output must not depend on the
// environment it is started in, so they are taken out of it before main runs, before any
// thread could be reading the environment, and before libjpeg's first call.
[[maybe_unused]] const bool kSimdChoiceFixed = [] {
    for (const char* name :
         {"JSIMD_FORCENONE", "JSIMD_FORCESSE2", "JSIMD_FORCEAVX2", "JSIMD_NOHUFFENC"}) {
#if defined(_WIN32)
        _putenv_s(name, "");
#else
        unsetenv(name);
#endif
    }
    return true;
}();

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

[[noreturn]] void Stop(ErrorManager& manager, Fault fault) {
    manager.fault = fault;
    std::longjmp(manager.jump, 1);
}

unsigned long long BlocksOf(const jpeg_component_info& component) {
    return static_cast<unsigned long long>(component.width_in_blocks) * component.height_in_blocks;
}

// The blocks the scan just begun covers: a scan of one component its blocks, an interleaved
// one its MCUs' (which may pad the picture's edges).
unsigned long long BlocksInScan(j_decompress_ptr cinfo) {
    if (cinfo->comps_in_scan == 1) return BlocksOf(*cinfo->cur_comp_info[0]);
    return static_cast<unsigned long long>(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan *
           static_cast<unsigned>(cinfo->blocks_in_MCU);
}

// The order every progressive stream must keep: a band is first sent once (Ah 0), each later
// scan of it refines the bit below the last one sent, and no AC band comes before its
// component's DC. A scan that breaks it is refused before any of its data is decoded.
void CheckProgression(j_decompress_ptr cinfo, ScanRecord& scans, ErrorManager& manager) {
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const int component = cinfo->cur_comp_info[i]->component_index;
        signed char* coded = scans.coded[component];
        bool bogus = cinfo->Ss > 0 && coded[0] < 0;
        int coefficient = 0;
        for (int k = cinfo->Ss; k <= cinfo->Se && !bogus; ++k) {
            bogus = cinfo->Ah == 0 ? coded[k] >= 0 : coded[k] != cinfo->Ah;
            coefficient = k;
        }
        if (bogus) {
            scans.component = component;
            scans.coefficient = coefficient;
            Stop(manager, Fault::kBogusProgression);
        }
        for (int k = cinfo->Ss; k <= cinfo->Se; ++k) coded[k] = static_cast<signed char>(cinfo->Al);
    }
}

// Called before each piece of input is decoded, so a scan is looked at before its data.
void OnProgress(j_common_ptr object) {
    if (!object->is_decompressor) return;
    ErrorManager& manager = ManagerOf(object);
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(object);
    if (cinfo->input_scan_number > manager.max_scans) Stop(manager, Fault::kTooManyScans);
    ScanRecord& scans = manager.scans;
    if (cinfo->input_scan_number == scans.last_scan || cinfo->comps_in_scan < 1) return;
    scans.last_scan = cinfo->input_scan_number;
    if (scans.max_blocks == 0) {
        unsigned long long picture = 0;
        for (int c = 0; c < cinfo->num_components; ++c) picture += BlocksOf(cinfo->comp_info[c]);
        scans.max_blocks = picture * kMaxScansPerBlock;
    }
    scans.blocks += BlocksInScan(cinfo);
    if (scans.blocks > scans.max_blocks) Stop(manager, Fault::kTooMuchScanning);
    if (cinfo->progressive_mode) CheckProgression(cinfo, scans, manager);
}

std::string TooManyScans(const ErrorManager& manager) {
    return "JPEG: too many scans (more than " + std::to_string(manager.max_scans) + ")";
}

std::string TooMuchScanning() {
    return "JPEG: its scans cover the picture more than " + std::to_string(kMaxScansPerBlock) +
           " times";
}

std::string BogusProgression(const ErrorManager& manager) {
    return "JPEG: scan " + std::to_string(manager.scans.last_scan) +
           " breaks the progression (component " + std::to_string(manager.scans.component) +
           ", coefficient " + std::to_string(manager.scans.coefficient) + ")";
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
    manager.scans = {};
    for (auto& component : manager.scans.coded)
        for (signed char& coefficient : component) coefficient = -1;
}

void ThrowFault(const ErrorManager& manager) {
    if (manager.fault == Fault::kTooManyScans) throw Error(TooManyScans(manager));
    if (manager.fault == Fault::kTooMuchScanning) throw Error(TooMuchScanning());
    if (manager.fault == Fault::kBogusProgression) throw Error(BogusProgression(manager));
    ThrowIfOutOfMemory(manager);
    throw Error(LibraryFault(manager));
}

void ThrowReadFault(const ErrorManager& manager) {
    if (manager.fault == Fault::kTooManyScans)
        throw ReadError(ReadCheck::kJpegTooManyScans, TooManyScans(manager));
    if (manager.fault == Fault::kTooMuchScanning)
        throw ReadError(ReadCheck::kJpegTooManyScans, TooMuchScanning());
    if (manager.fault == Fault::kBogusProgression)
        throw ReadError(ReadCheck::kJpegBogusProgression, BogusProgression(manager));
    ThrowIfOutOfMemory(manager);
    throw ReadError(ReadCheck::kJpegLibrary, LibraryFault(manager), manager.pub.msg_code,
                    LibraryText(manager));
}

}  // namespace zumbrela::jpeg
