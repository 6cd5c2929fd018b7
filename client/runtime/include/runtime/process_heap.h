// How the client's heap holds memory and gives it back to the system.
#pragma once

// Sets the heap's policy; called once at the program's start, before any
// thread is started.
void set_up_process_heap();

// Gives the pages of the heap's free chunks back to the system. The heap
// itself returns only its free top; what a signed-out session freed below
// what still lives stays resident without this.
void release_free_heap();
