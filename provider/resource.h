/*
 * Identifiers of the provider's string resources.
 */
#pragma once

#define IDS_SUBMISSION_REJECTED 1
