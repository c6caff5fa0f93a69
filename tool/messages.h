// The tool's messages in the user's language: English, or Chinese when the
// locale (LC_ALL, then LC_MESSAGES, then LANG) names Chinese. Every message
// is written in English in the code and looked up here; "{}" marks where a
// value goes, in order.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// Whether the messages are Chinese; decided once from the environment.
bool ChineseMessages();
// For tests: decide again from the environment.
void ResetMessageLanguage();

// The message in the user's language with the values filled in.
std::string Say(const char* english, const std::vector<std::string>& values = {});

// The system's reason for an error code of the platform layer.
std::string SystemReason(uint32_t error);
