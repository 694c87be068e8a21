#pragma once

#include <QPointer>
#include <QWidget>

#include <set>
#include <string>

#include "model/BackgroundWork.h"
#include "model/FolderListing.h"
#include "ui/sheets/FolderTree.h"

class QDialog;
class QFileDialog;
class QVBoxLayout;

namespace tw {

class PathField;
class TreeRow;
class TwButton;
class TwText;

class AppModel;

// Joins a folder of the selected device with a folder on this computer. The device's folders
// are listed in the background; the rest happens on the GUI thread.
class AddPairSheet : public QWidget {
    Q_OBJECT
public:
    struct State {
        enum class Stage {
            noDevice,    // no device is selected: nothing to list
            connecting,  // the device's top level is being listed
            listed,      // the tree holds the device's folders, maybe none
            failed,      // the top level could not be listed; `error` says why
        };
        Stage stage = Stage::noDevice;
        FolderTree tree;
        std::set<std::string> loading;  // paths whose subfolders are being listed
        QString error;
        QString hint;
        bool warning = false;  // the hint is a refusal or a failure
    };

    static constexpr int width = 560;

    AddPairSheet(AppModel& model, FolderLister lister, QWidget* parent = nullptr);

    const State& state() const { return current; }
    const FolderTree& tree() const { return current.tree; }
    // What the tree's box says while it shows no rows.
    QString emptyText() const;
    QString hint() const { return current.hint; }
    bool hintWarning() const { return current.warning; }
    QString local() const;
    bool loading(const std::string& path) const { return current.loading.contains(path); }
    QFileDialog* folderDialog() const;
    // The row shown at `place` (0 at the top) once the rows caught up; nullptr past the last.
    TreeRow* rowView(int place) const;
    PathField* pathFieldWidget() const { return pathField; }
    TwButton* browseButtonWidget() const { return browseButton; }
    TwButton* cancelButtonWidget() const { return cancelButton; }
    TwButton* addButtonWidget() const { return addButton; }

    void toggle(int row);
    void choose(int row);
    void browse();
    void add();
    void cancel();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    // Lists off the GUI thread; `done` runs unless the sheet is gone or cancelled.
    void runListing(const Phone& phone, const std::optional<std::string>& path,
                    std::function<void(const FolderListing&)> done);
    void fill(const FolderListing& listing);
    void loadChildren(int row);
    void childrenLoaded(const std::string& path, const FolderListing& listing);
    void setHint(const QString& text, bool isWarning);
    QString defaultHint() const;
    bool computer() const;
    void refreshTree();
    // Moves the keyboard focus to the tree row at `place` among the rows shown.
    void focusRow(int place);

    AppModel& model;
    FolderLister lister;
    State current;

    TwText* subtitle;
    TwText* deviceHeading;
    QWidget* treeBox;
    TwText* emptyLabel;
    QWidget* rowsView;
    QVBoxLayout* rowsColumn;
    PathField* pathField;
    TwButton* browseButton;
    TwButton* cancelButton;
    TwButton* addButton;
    TwText* hintLabel;
    // Forgets the panel when it closes; a signal from a child would reach a sheet half gone.
    QPointer<QFileDialog> dialog;
    // The listings of this showing.
    BackgroundWork work;
};

// Puts a new add-pair sheet, listing through the model's engine, into the sheet dialog.
void placeAddPairSheet(AppModel& model, QDialog& dialog);

}  // namespace tw
