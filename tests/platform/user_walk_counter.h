#pragma once

// How often this process began to walk the user database.
int user_database_walks();
