// A function whose frame spans many pages, compiled with the program's own
// flags: where they probe the stack, each page of this frame is touched on
// the way down (hardening_test.cpp reads its object's instructions).
void phonebook_large_frame_use(char* frame);

int phonebook_large_frame()
{
    char frame[64 * 1024];
    phonebook_large_frame_use(frame);
    return frame[0];
}
