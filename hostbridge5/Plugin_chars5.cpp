/*
 * Builds the conversion from the preferences on each call; none without preferences.
 */
#include "hostbridge5/Plugin_chars5.h"

#include "hostbridge5/Plugin_prefs5.h"

CharConversion CurrentCharConversion() {
    if (!PluginPrefs) return CharConversion();
    return CharConversion::ForType(PluginPrefs->CharConvType, PluginPrefs->DisableCharConv);
}
