// How the client's heap holds memory.
#pragma once

// Sets the heap's policy; called once at the program's start, before any
// thread is started.
void set_up_process_heap();

