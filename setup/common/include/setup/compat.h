// What both setup programs do first.
#pragma once

// Marks this program in the user's compatibility-assistant key, when that key
// exists (it is never created). True when the value was written.
bool SuppressCompatAssistant();
