#pragma once

#include <QTimer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "ui/look/MenuActions.h"
#include "ui/look/PairCard.h"
#include "ui/windows/DeviceActions.h"

class QScrollArea;
class QVBoxLayout;

namespace tw {

class ActivityRow;
class TwButton;
class TwText;

class AppModel;

// The selected device: its header with "Sync now" and the device menu, its
// folder pairs as cards, and its activity. Cards and activity rows are kept by
// id and patched in place, so progress arriving every 250 ms neither rebuilds
// them nor closes a menu that is open.
class DevicePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxActivityRows = 500;
    static constexpr int minListHeight = 82;
    static constexpr int emptyListHeight = 28;
    // The panel's height less the header, headings and activity's least room.
    static constexpr int fixedParts = 136 + 24 + 157;

    DevicePanel(AppModel& model, DeviceActions actions, QWidget* parent = nullptr);

    std::vector<MenuEntry> phoneMenuEntries() const;
    std::vector<MenuEntry> pairMenuEntries(const std::string& id) const;
    void pairAction(const std::string& id) const;
    // The height of the pair list for a panel of `panelHeight` whose cards need `cardsHeight`.
    static int listHeight(bool anyCards, int cardsHeight, int panelHeight);

    TwText* titleText() const { return title; }
    TwText* statusText() const { return status; }
    TwButton* syncButton() const { return sync; }
    TwButton* menuButton() const { return menu; }
    TwButton* addPairButton() const { return addPair; }
    TwText* noPairsText() const { return noPairs; }
    QScrollArea* pairList() const { return pairScroller; }
    QScrollArea* activityList() const { return activityScroller; }
    PairCard* card(const std::string& id) const;
    std::vector<PairCard*> cards() const;
    TwText* nothingCopiedText() const { return nothingCopied; }
    std::vector<ActivityRow*> activityRows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshCards();
    void refreshActivity();
    void placeList();
    PairCard* makeCard(const std::string& id);

    AppModel& model;
    const DeviceActions actions;
    QTimer refreshSoon;
    bool activityStale = true;
    TwText* title;
    TwText* status;
    TwButton* sync;
    TwButton* menu;
    TwButton* addPair;
    TwText* noPairs;
    QScrollArea* pairScroller;
    QVBoxLayout* cardColumn;
    TwText* nothingCopied;
    QWidget* nothingHolder;
    QScrollArea* activityScroller;
    QVBoxLayout* activityColumn;
    std::map<std::string, PairCard*> cardById;
    std::vector<std::string> cardOrder;
    struct ShownEvent {
        ActivityRow* row;
        QString folder;
    };
    std::map<std::string, ShownEvent> eventById;
    std::vector<std::string> eventOrder;
};

}  // namespace tw
