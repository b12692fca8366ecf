/*
 * Requests only raise a flag, so repeats before a take merge.
 */
#include "VemmetSVC_impl.h"

VemmetSVC_impl::VemmetSVC_impl() = default;

VemmetSVC_impl::~VemmetSVC_impl() = default;

void VemmetSVC_impl::Stop() { stop_flag_.store(true); }

void VemmetSVC_impl::Go() { go_flag_.store(true); }
