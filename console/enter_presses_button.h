// Enter or Return on a focused button presses it, as Space does.
#pragma once

class QAbstractButton;

void EnterPressesButton(QAbstractButton* button);
