// The applet's property sheet: the class library's sheet with the applet icon in its title bar.
#pragma once

#include "ui/property_sheet.h"

class CCplPropSheet : public ui::CPropertySheet {
public:
    CCplPropSheet(const std::string& caption, HWND parent, UINT selectPage);

    BOOL OnInitDialog() override;
};
