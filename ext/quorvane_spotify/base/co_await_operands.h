// What a co_await operand may hold, for g++ 12 (the compiler of the supported
// build). Two shapes in the operand make it destroy a temporary twice, at every
// optimisation level (AddressSanitizer reports a double free or a use after
// free; without it the heap is corrupted):
//
//   struct Call { std::string label; };           // an aggregate whose member has
//   asio::awaitable<int> run(Call call);           // a destructor; by value or by
//                                                  // reference alike
//   co_await run(Call{"x"});                       // the braced Call: twice
//   co_await run({"x"});                           // the same
//   co_await (ready ? run(first) : run(second));   // the chosen awaitable: twice
//   co_await say(ready ? std::string(a) : std::string(b));  // the chosen string: twice
//
// So such an aggregate, or a conditional operator whose result is a temporary
// of class type, is made in a statement of its own, and the named result is
// awaited:
//
//   auto running = run(Call{"x"});
//   co_await std::move(running);
//
// Everything else may stay in the operand: calls taking temporaries of classes
// with constructors (std::string(40, 'a'), {} for a parameter of class type),
// aggregates of trivially destructible members, conditionals choosing lvalues or
// scalars, the awaitable operators (a || b, a && b), and a condition around
// whole co_await expressions (ready ? co_await a : co_await b).
#pragma once
