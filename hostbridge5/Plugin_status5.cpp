#include "hostbridge5/Plugin_status5.h"

clsStatusWindow StatusWindow;

// Only clears the shown flag; hiding twice does nothing more.
void clsStatusWindow::Hide() {
    if (!m_bShown) return;
    m_bShown = false;
}
