// What one submission carries from phase to phase: the configuration, the Branding answer, the fax's
// prepared lines and the measured page.
#pragma once

#include <string>

#include "hylafax_item.h"
#include "provider_config.h"
#include "submission_lines.h"

struct CHylaFaxItem::Submission {
    explicit Submission(const FAX_SEND* faxSend) : fax(faxSend) {}

    const FAX_SEND* fax;
    CProviderConfig config;
    // The Fax service stamps its own banner: the server's tagline is switched off.
    bool windowsBanner = false;

    std::string documentName;
    bool fineResolution = false;
    tolvane::PageSizeMm pageSize;
    std::string pageWidthLine;
    std::string pageLengthLine;
    std::string fromUserLine;
    bool fromUserBuilt = false;
    std::string dialStringLine;
    std::string documentLine;
};
