#pragma once

#include <functional>

#include <QString>

class QWidget;

// The two modal questions the device commands ask. Both open and return at
// once (a nested event loop would let timers and the test hooks run inside
// them); the answer comes later. Every text is shown as plain text: titles and
// names may come from a peer or the file system.
namespace tw {

// The object names by which the test hooks find the alert's action button and the rename dialog's parts.
inline constexpr char confirmActionName[] = "confirmAction";
inline constexpr char renameFieldName[] = "renameField";
inline constexpr char renameActionName[] = "renameAction";

// Title, informative text, the action button first and "Cancel" second; `onAction` runs on the action.
void confirmAlert(QWidget* parent, const QString& title, const QString& info, const QString& button,
                  std::function<void()> onAction);

// Title, informative text and a field holding `name`, with "Rename" and
// "Cancel"; `onRename` gets the field's text on "Rename".
void askNameDialog(QWidget* parent, const QString& title, const QString& info, const QString& name,
                   std::function<void(const QString&)> onRename);

}  // namespace tw
