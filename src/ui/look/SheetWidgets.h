#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLineEdit;
class QPainter;

namespace tw {

struct Palette;

// A numbered list of one-line instructions: rows 24 high, 8 apart.
double stepsHeight(int steps);
void paintSteps(QPainter& painter, const QRectF& rect, const QStringList& steps, const Palette& palette);

class StepsView : public QWidget {
public:
    explicit StepsView(const QStringList& steps = {}, QWidget* parent = nullptr);

    void setSteps(const QStringList& steps);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList stepsValue;
};

// A status text of at most two lines after an icon: turning arrows normally, the alert in the warning look.
double statusLineHeight(const QString& text, double width);
void paintStatusLine(QPainter& painter, const QRectF& rect, const QString& text, bool warning,
                     const Palette& palette);

class StatusLine : public QWidget {
public:
    explicit StatusLine(const QString& text = {}, bool warning = false, QWidget* parent = nullptr);

    void setStatus(const QString& text, bool warning);
    const QString& text() const { return textValue; }
    bool warning() const { return warningValue; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString textValue;
    bool warningValue = false;
};

// The frame of the path field around its text: card fill, computer icon, and a border that shows focus.
void paintPathFieldFrame(QPainter& painter, const QRectF& rect, bool focused, const Palette& palette);

// A one-line field for a folder path on this computer. Every edit is signalled at once.
class PathField : public QWidget {
    Q_OBJECT
public:
    explicit PathField(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    bool focused() const { return focusedValue; }
    QLineEdit* editor() const { return editorValue; }

    QSize sizeHint() const override { return {360, 38}; }

signals:
    void edited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* editorValue;
    bool focusedValue = false;
};

}  // namespace tw
