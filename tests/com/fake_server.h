/* The test server module (fake_server.c): one creatable class, "Answer", whose IDispatch has
 * one property, Answer (DISPID 1) = 42, and a default value (DISPID_VALUE) = "forty-two". */
#ifndef CORVANE_TESTS_COM_FAKE_SERVER_H
#define CORVANE_TESTS_COM_FAKE_SERVER_H

#include <corvane/comrt.h>

/* {6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55} */
#define FAKE_ANSWER_CLSID                            \
  {                                                  \
    0x6C1B1A8E, 0x2F4D, 0x4C1E, {                    \
      0x9A, 0x51, 0x3E, 0x17, 0x42, 0x0B, 0x8D, 0x55 \
    }                                                \
  }
#define FAKE_ANSWER_CLSID_TEXT "{6C1B1A8E-2F4D-4C1E-9A51-3E17420B8D55}"
#define FAKE_ANSWER_DISPID 1

/* Objects alive plus server locks: what DllCanUnloadNow looks at. */
typedef LONG (*FakeServerLiveCountFn)(void);
#define FAKE_SERVER_LIVE_COUNT "FakeServerLiveCount"

#endif
