#pragma once

// The fixed names test drivers use with the test hooks: verbs, files and state keys.
namespace tw::hooknames {

inline constexpr const char* commandFile = "cmd";
inline constexpr const char* logFile = "out.txt";
inline constexpr const char* stateVerb = "state";
inline constexpr const char* stateFile = "state.json";
inline constexpr const char* forgetKeyVerb = "forgetkey";
inline constexpr const char* phoneStatusKey = "status";
inline constexpr const char* pairPhoneKey = "phone";
inline constexpr const char* serverPortKey = "serverPort";
inline constexpr const char* changedSentKey = "changedSent";
inline constexpr const char* promptOpenKey = "promptOpen";
inline constexpr const char* linkPromptSnapEnding = "-link.png";

}  // namespace tw::hooknames
