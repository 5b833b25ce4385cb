// different
