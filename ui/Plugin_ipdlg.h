#pragma once
// The IP dialog ("Add IP..."): asks for one entry of a realm's denied or
// allowed list, which is every address ("all"), one address, or a range of
// addresses ("first-last", first not above last). The realm dialog appends
// the answer to its list box and turns the entries into rules only when the
// realm is stored.
//
// Thread: the host's thread, inside the realm dialog's modal loop.
#include "ui/DynamicWindow.h"

#include <cstdint>
#include <string>

class clsRealmDlgHelper;

enum : int32_t {
    kIPDlgOK = 216,
    kIPDlgCancel = 217,
    kIPDlgKind = 325,  // radio group: 1 All, 2 Single IP, 3 IP Range
    kIPDlgStart = 326, // start address, also the single address
    kIPDlgEnd = 327,
};

// Enables the address fields to match the kind chosen and, on OK, checks the
// addresses and composes the entry.
class clsIPDlgHelper : public clsDWEvents {
public:
    void OnButtonClick(int32_t id, bool& close) override;
    void OnRadioClick(int32_t id) override;

    clsDynamicWindow* m_pWindow = nullptr; // not owned
    std::string m_strResult;
};

// The dialog's description, for tests.
clsDWLayout IPDialogLayout();

// Shows the dialog; answers the entry, or an empty text when it was cancelled,
// closed with its close box, or could not be made. The caller is not used.
std::string ShowIPDialog(clsRealmDlgHelper* caller);
