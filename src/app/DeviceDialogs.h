#pragma once

#include <optional>

#include <QString>

class QWidget;

// The two modal questions the device commands ask. Every text is shown as
// plain text: titles and names may come from a peer or the file system.
namespace tw {

// Title, informative text, the action button first and "Cancel" second; true for the action.
bool confirmAlert(QWidget* parent, const QString& title, const QString& info, const QString& button);

// Title, informative text and a field holding `name`, with "Rename" and
// "Cancel"; the field's text on "Rename", nullopt otherwise.
std::optional<QString> askNameDialog(QWidget* parent, const QString& title, const QString& info,
                                     const QString& name);

}  // namespace tw
