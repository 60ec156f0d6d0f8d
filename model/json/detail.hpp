// Internals of the record machinery (readers and codecs).
#pragma once
