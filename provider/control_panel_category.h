// The Control Panel category under which Windows XP and later list the applet.
#pragma once

// Traces a failure and otherwise ignores it: the applet still opens, only uncategorised.
void WriteControlPanelCategory() noexcept;
