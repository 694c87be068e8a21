#pragma once

// The object names of the sheets' widgets that a driver presses, as the user would.
namespace tw::sheetnames {

inline constexpr const char* cancelButton = "cancel";
// Link, then Confirm, on the link-a-computer sheet.
inline constexpr const char* mainButton = "main";
inline constexpr const char* addButton = "add";
inline constexpr const char* browseButton = "browse";
inline constexpr const char* pathField = "local";
// A found computer's row is named by its id16; a folder's tree row by its path.

}  // namespace tw::sheetnames
