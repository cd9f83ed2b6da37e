// UTF-8 text helpers shared by every module that reads outside text.
#pragma once
