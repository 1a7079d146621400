// Enter or Return on a focused button presses it, as Space does.
#pragma once

class QAbstractButton;

namespace vemira::console {

void EnterPressesButton(QAbstractButton* button);

}  // namespace vemira::console
