// Application mode: the query and information modes, run by a singleton that
// lives only for the duration of Run.
#pragma once

#include "foundation/LObject.h"

namespace Main {

class Application : public LObject
{
public:
    // CreateInstance, DoMain, DeleteInstance; the instance is deleted also
    // when DoMain throws.
    static int Run();
    // Asserts "g_instance == 0".
    static void CreateInstance();
    // Both assert "g_instance != 0".
    static Application &Instance();
    static void DeleteInstance();

    // "can-remove-now" as the only argument runs the query; anything else
    // shows the information box.
    int DoMain();
    // 0 when every driver's use has ended, 1 when one is still needed,
    // 0xFFFFFFFF when answering raised a library exception.
    int QueryCanRemoveNow();
    // The service description in a message box; always 1.
    int ShowInformation();
};

} // namespace Main
