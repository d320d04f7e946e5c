// The plug-in's entry point. The host calls FMExternCallProc for every message.
#include <cstdint>

extern "C" {

struct FMStringEntry {
    int32_t id;
    const char* text;
};

__attribute__((visibility("default"))) extern const FMStringEntry FMPluginStrings[] = {{0, nullptr}};

__attribute__((visibility("default"))) void FMExternCallProc(void* /*callBlock*/) {}
__attribute__((visibility("default"))) void _FMExternCallProc(void* callBlock) {
    FMExternCallProc(callBlock);
}
}
