#include "hostbridge5/Plugin_chars5.h"

#include "hostbridge5/Plugin_prefs5.h"
#include "platform/fmx/HostServices5.h"

namespace {

CharConversion ConversionFor(bool raw) {
    return raw ? CharConversion() : CurrentCharConversion();
}

} // namespace

CharConversion CurrentCharConversion() {
    if (!PluginPrefs) return CharConversion();
    return CharConversion::ForType(PluginPrefs->CharConvType, PluginPrefs->DisableCharConv);
}

bool HostTextToStringList(FMX5_Handle handle, StringList& list, bool raw) {
    if (!handle) {
        list.clear();
        return false;
    }
    Fm5TextHandle host(handle);
    return ::HostTextToStringList(host, list, ConversionFor(raw));
}

bool StringToHostText(FMX5_Handle handle, const std::string& text, bool raw) {
    if (!handle) return false;
    Fm5TextHandle host(handle);
    return ::StringToHostText(host, text, ConversionFor(raw));
}

bool StringListToHostText(FMX5_Handle handle, const StringList& list, bool raw) {
    if (!handle) return false;
    Fm5TextHandle host(handle);
    return ::StringListToHostText(host, list, ConversionFor(raw));
}
