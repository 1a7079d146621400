// A one-line label that never widens its layout: a text longer than the room it is given
// is drawn cut ("…"), and its tooltip then holds the whole text. For the captions of
// picked fields (a service's Persian name can be long) and for status lines (a folder's
// path, an error text).
#pragma once

#include <QLabel>

namespace vemira::console {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString ShownText() const;
    bool IsElided() const { return ShownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    const Qt::TextElideMode mode_;
};

}  // namespace vemira::console
