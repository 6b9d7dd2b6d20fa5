// Test support library: loopback fakes live beside this file.
