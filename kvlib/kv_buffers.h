#pragma once
// Two small owning buffers that convert text between narrow (UTF-8) and wide (wchar_t) characters.
